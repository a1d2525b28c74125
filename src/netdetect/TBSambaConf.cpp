/*
 * Parses smb.conf bytes into Parameter records that keep byte offsets into Text, then uses those
 * offsets to splice a new value into the unchanged text. Parse walks the physical lines, tracking
 * the current section and the first [global] header, and hands each parameter line to
 * ParseParameter, which follows backslash continuations. GlobalValue and WithGlobalValue search
 * Parameters from the back, so the last definition wins; both work on whatever the latest Parse
 * left.
 */
#include "TBSambaConf.h"

namespace {
// '\n' is not counted as a blank because it ends lines.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Index of the '\n' that ends the physical line starting at pos, or the text's size.
qsizetype LineEnd(const QByteArray &text, qsizetype pos) {
    const qsizetype end = text.indexOf('\n', pos);
    return end < 0 ? text.size() : end;
}

// The line's content ends before a CR that precedes its line end.
qsizetype ContentEnd(const QByteArray &text, qsizetype lineStart, qsizetype lineEnd) {
    // Example: for "a = b\r\n" the content stops before the '\r'.
    return lineEnd > lineStart && text[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
}

// Trimmed, each run of blanks reduced to its first character.
QByteArray SambaValue(const QByteArray &raw) {
    QByteArray value;
    bool inBlanks = true; // drops leading blanks
    for (char c : raw) {
        if (IsBlank(c)) {
            if (!inBlanks)
                value += c;
            inBlanks = true;
        } else {
            value += c;
            inBlanks = false;
        }
    }
    if (!value.isEmpty() && IsBlank(value.back()))
        value.chop(1);
    return value;
}
} // namespace

// Only ASCII letters are lowered; other bytes, UTF-8 included, pass through unchanged.
QByteArray TBSambaConf::NormalName(QByteArrayView name) {
    QByteArray normal;
    for (char c : name)
        if (!IsBlank(c) && c != '\n')
            normal += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return normal;
}

bool TBSambaConf::Parse(QByteArray text) {
    Text = std::move(text);
    Parameters.clear();
    GlobalHeaderEnd = -1;
    // Offsets still count from the start of Text, so the byte-order mark survives any rewrite.
    BodyStart = Text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Starts true because lines before the first header belong to [global].
    bool global = true;
    qsizetype pos = BodyStart;
    while (pos < Text.size()) {
        const qsizetype lineEnd = LineEnd(Text, pos);
        qsizetype first = pos;
        while (first < lineEnd && IsBlank(Text[first]))
            ++first;
        if (first < lineEnd && Text[first] == '[') {
            // The ']' must be on the header's own line: if the search finds none, or finds one
            // only on a later line, the whole text is refused.
            const qsizetype close = Text.indexOf(']', first);
            if (close < 0 || close > lineEnd)
                return false;
            // Each header sets the section anew, so a later [global] switches back into it.
            global = NormalName(QByteArrayView(Text).sliced(first + 1, close - first - 1)) == "global";
            // Only the first [global] header is recorded; WithGlobalValue adds missing parameters
            // after it.
            if (global && GlobalHeaderEnd < 0)
                GlobalHeaderEnd = lineEnd;
        } else if (first < lineEnd && Text[first] != ';' && Text[first] != '#') {
            // ParseParameter returns the start of the line after the parameter's last continuation
            // line.
            pos = ParseParameter(pos, first, global);
            continue;
        }
        pos = lineEnd + 1;
    }
    return true;
}

qsizetype TBSambaConf::ParseParameter(qsizetype start, qsizetype nameStart, bool global) {
    QByteArray joined;
    qsizetype valueStart = -1, end = start, pos = start;
    for (bool firstLine = true;; firstLine = false) {
        const qsizetype lineEnd = LineEnd(Text, pos);
        const qsizetype contentEnd = ContentEnd(Text, pos, lineEnd);
        const qsizetype from = firstLine ? nameStart : pos;
        // Example: "workgroup = A\" followed by " B" joins to "workgroup = A B".
        const bool continues = contentEnd > from && Text[contentEnd - 1] == '\\';
        const qsizetype pieceEnd = continues ? contentEnd - 1 : contentEnd;
        // The search may find a '=' on a later line; the pieceEnd bound keeps valueStart to an '='
        // on the first line.
        const qsizetype equals = Text.indexOf('=', from);
        if (firstLine && equals >= 0 && equals < pieceEnd) {
            valueStart = equals + 1;
            // Skips only spaces and tabs, so a rewrite replaces exactly the value's bytes.
            while (valueStart < pieceEnd && (Text[valueStart] == ' ' || Text[valueStart] == '\t'))
                ++valueStart;
        }
        joined += QByteArrayView(Text).sliced(from, pieceEnd - from);
        end = contentEnd;
        pos = lineEnd + 1;
        // The text's end stops the loop even after a backslash, so a final continuation ends the
        // parameter.
        if (!continues || lineEnd >= Text.size())
            break;
    }
    const qsizetype equals = joined.indexOf('=');
    // A logical line without '=' records nothing, though its lines are still consumed.
    if (equals >= 0)
        Parameters.push_back({NormalName(joined.left(equals)), SambaValue(joined.mid(equals + 1)), start, nameStart,
                              valueStart, end, global});
    return pos;
}

// Example: workgroup = A in one [global] and workgroup = B in a later one give B.
std::optional<QByteArray> TBSambaConf::GlobalValue(std::string_view name) const {
    const QByteArray normal = NormalName(QByteArrayView(name.data(), qsizetype(name.size())));
    for (auto it = Parameters.rbegin(); it != Parameters.rend(); ++it)
        if (it->Global && it->Name == normal)
            return it->Value;
    return std::nullopt;
}

// CR LF only when lineEnd is a real '\n' with '\r' before it; at the end of the text, LF.
QByteArray TBSambaConf::NewLine(qsizetype lineEnd) const {
    return lineEnd > 0 && lineEnd < Text.size() && Text[lineEnd - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
}

QByteArray TBSambaConf::WithGlobalValue(std::string_view name, const QByteArray &value) const {
    const QByteArray spelled(name.data(), qsizetype(name.size()));
    const QByteArray normal = NormalName(spelled);
    for (auto it = Parameters.rbegin(); it != Parameters.rend(); ++it) {
        if (!it->Global || it->Name != normal)
            continue;
        // When the '=' sat on a continuation line, everything from the name to End is rebuilt as
        // the parameter's name followed by " =".
        QByteArray head = it->ValueStart >= 0 ? Text.left(it->ValueStart) : Text.left(it->NameStart) + spelled + " =";
        // A space is added only where none would otherwise follow '=': on a rebuilt head or an
        // empty value. Example: "workgroup =" becomes "workgroup = NEW".
        if (head.endsWith('=') && (it->ValueStart < 0 || it->ValueStart == it->End))
            head += ' ';
        // The old value's continuation lines disappear because everything up to End is replaced;
        // Text.mid(End) keeps the line end.
        return head + value + Text.mid(it->End);
    }
    // No [global] header: a header and the line go in right after the byte-order mark, ending with
    // the first line's line end.
    if (GlobalHeaderEnd < 0) {
        const QByteArray eol = NewLine(LineEnd(Text, BodyStart));
        return Text.left(BodyStart) + "[global]" + eol + '\t' + spelled + " = " + value + eol + Text.mid(BodyStart);
    }
    // Copies the indentation of the first parameter after the header; indentation containing CR,
    // VT or FF falls back to a tab.
    QByteArray indent("\t");
    for (const Parameter &parameter : Parameters) {
        if (parameter.Global && parameter.LineStart > GlobalHeaderEnd) {
            const QByteArray blanks = Text.mid(parameter.LineStart, parameter.NameStart - parameter.LineStart);
            if (!blanks.contains('\r') && !blanks.contains('\v') && !blanks.contains('\f'))
                indent = blanks;
            break;
        }
    }
    const QByteArray eol = NewLine(GlobalHeaderEnd);
    const QByteArray line = indent + spelled + " = " + value + eol;
    // The header is the last line and has no line end, so one is added before the new line.
    if (GlobalHeaderEnd >= Text.size())
        return Text + eol + line;
    return Text.left(GlobalHeaderEnd + 1) + line + Text.mid(GlobalHeaderEnd + 1);
}
