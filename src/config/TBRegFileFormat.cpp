/*
 * Reads and writes registry trees as text export files. Parsing decodes the bytes and joins hex
 * values that continue over several lines. It demands one of two header lines before anything
 * else, then turns each bracketed line into a key of the tree and each following value line into a
 * string, DWORD or hex value. Every line it cannot use is counted in SkippedLines. Writing emits
 * the header and walks the tree depth first, in forms the parser reads back, with long hex data
 * wrapped at column 76.
 */
#include "TBRegFileFormat.h"

#include <QStringDecoder>

#include <optional>
#include <vector>

namespace {
const QString Header5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString Header4 = QStringLiteral("REGEDIT4");
constexpr int HexBytesPerLine = 25;

// A leading UTF-16LE mark selects UTF-16LE; anything else is read as UTF-8 with its optional mark
// dropped, and decodeError reports replaced bytes.
QString DecodeFile(const QByteArray &bytes, bool &decodeError) {
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        QString text = decoder.decode(bytes.mid(2));
        decodeError = decoder.hasError();
        return text;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    decodeError = decoder.hasError();
    return text;
}

// Reads a quoted text with \\ and \" escapes starting at pos (on the opening quote); pos ends after
// the closing quote.
std::optional<QString> ReadQuoted(const QString &line, qsizetype &pos) {
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return std::nullopt;
    QString text;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return text;
        }
        if (c == QLatin1Char('\\')) {
            if (++pos >= line.size())
                return std::nullopt;
            const QChar escaped = line[pos];
            if (escaped != QLatin1Char('\\') && escaped != QLatin1Char('"'))
                return std::nullopt;
            text += escaped;
        } else {
            text += c;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> ParseHexBytes(QStringView text) {
    QByteArray bytes;
    for (QStringView part : text.split(QLatin1Char(','))) {
        part = part.trimmed();
        // Empty data gives no bytes; an empty part anywhere else, as after the trailing comma in
        // "01,", fails parsing.
        if (part.isEmpty() && text.trimmed().isEmpty())
            break;
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        // More than two digits fails even when the value fits, so "001" is refused.
        if (!ok || part.size() > 2 || byte > 0xFF)
            return std::nullopt;
        bytes.append(char(byte));
    }
    return bytes;
}

QString Utf16LeToText(const QByteArray &bytes) {
    // Bytes pair up low byte first, and an odd last byte is dropped; bytes 41 00 00 00 give "A"
    // and a NUL, and the chop below leaves "A".
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(ushort(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8)));
    if (text.endsWith(QChar(0)))
        text.chop(1); // the terminator; further NULs belong to the value
    return text;
}

QByteArray TextToUtf16Le(const QString &text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    // Two zero bytes terminate the text, and Utf16LeToText drops them again, so a text round-trips
    // unchanged.
    bytes.append(2, '\0');
    return bytes;
}

std::optional<TBRegistryValue> ValueFromHex(int type, const QByteArray &bytes) {
    TBRegistryValue value;
    switch (type) {
    case 1:
        value.Kind = TBValueKind::String;
        value.Text = Utf16LeToText(bytes);
        break;
    case 2:
        value.Kind = TBValueKind::ExpandString;
        value.Text = Utf16LeToText(bytes);
        break;
    case 4:
        // A DWORD needs exactly four bytes, read low byte first.
        if (bytes.size() != 4)
            return std::nullopt;
        value.Kind = TBValueKind::DWord;
        value.DWord = quint32(uchar(bytes[0])) | quint32(uchar(bytes[1])) << 8 | quint32(uchar(bytes[2])) << 16 |
                      quint32(uchar(bytes[3])) << 24;
        break;
    // Unknown types keep their number and raw bytes, so they can be written back as they were.
    default:
        value.Kind = TBValueKind::Other;
        value.OtherType = type;
        value.OtherBytes = bytes;
    }
    return value;
}

std::optional<TBRegistryValue> ParseData(QStringView data) {
    data = data.trimmed();
    if (data.startsWith(QLatin1Char('"'))) {
        const QString line = data.toString();
        qsizetype pos = 0;
        const auto text = ReadQuoted(line, pos);
        // Anything other than spaces after the closing quote rejects the line.
        if (!text || !QStringView(line).mid(pos).trimmed().isEmpty())
            return std::nullopt;
        TBRegistryValue value;
        value.Kind = TBValueKind::String;
        value.Text = *text;
        return value;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QStringView digits = data.mid(6);
        bool ok = false;
        const uint number = digits.toUInt(&ok, 16);
        // At most eight hex digits: dword:0000002a gives 42, and a ninth digit fails.
        if (!ok || digits.isEmpty() || digits.size() > 8)
            return std::nullopt;
        TBRegistryValue value;
        value.Kind = TBValueKind::DWord;
        value.DWord = number;
        return value;
    }
    if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
        // A bare "hex:" means type 3; "hex(2):" has its number parsed in base 16, giving type 2.
        int type = 3;
        qsizetype colon = data.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        const QStringView kind = data.left(colon).mid(3);
        if (!kind.isEmpty()) {
            bool ok = false;
            if (!kind.startsWith(QLatin1Char('(')) || !kind.endsWith(QLatin1Char(')')))
                return std::nullopt;
            type = kind.mid(1, kind.size() - 2).toInt(&ok, 16);
            if (!ok || type < 0)
                return std::nullopt;
        }
        const auto bytes = ParseHexBytes(data.mid(colon + 1));
        return bytes ? ValueFromHex(type, *bytes) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<TBRegistryValue> ParseValueLine(const QString &line) {
    qsizetype pos = 0;
    QString name;
    if (line.startsWith(QLatin1Char('@'))) {
        // @ names the default value, which is stored with an empty name.
        pos = 1;
    } else {
        const auto quoted = ReadQuoted(line, pos);
        if (!quoted)
            return std::nullopt;
        name = *quoted;
    }
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    if (pos >= line.size() || line[pos] != QLatin1Char('='))
        return std::nullopt;
    auto value = ParseData(QStringView(line).mid(pos + 1));
    if (value)
        value->Name = name;
    return value;
}

// True for a value line whose data is hexadecimal bytes, the only kind that may continue on the next
// line (after a trailing backslash).
bool IsHexValueLine(const QString &line) {
    // Parses the name and '=' like ParseValueLine but looks only at how the data starts, so a
    // quoted string ending in a backslash is not joined with the next line.
    QString trimmed = line.trimmed();
    qsizetype pos = 0;
    if (trimmed.startsWith(QLatin1Char('@')))
        pos = 1;
    else if (!ReadQuoted(trimmed, pos))
        return false;
    while (pos < trimmed.size() && trimmed[pos].isSpace())
        ++pos;
    if (pos >= trimmed.size() || trimmed[pos] != QLatin1Char('='))
        return false;
    return QStringView(trimmed).mid(pos + 1).trimmed().startsWith(QLatin1String("hex"), Qt::CaseInsensitive);
}

// Joins hex lines continued with a trailing backslash into one logical line each, in time linear in
// the size of the text.
QStringList LogicalLines(const QString &text) {
    QStringList lines;
    QString pending;
    bool continuing = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (continuing) {
            pending += line.trimmed();
        } else {
            pending = line.toString();
            continuing = IsHexValueLine(pending);
        }
        if (continuing && pending.endsWith(QLatin1Char('\\'))) {
            pending.chop(1);
            continue;
        }
        lines << pending;
        pending.clear();
        continuing = false;
    }
    // Restoring the backslash makes ParseHexBytes fail, so the cut-off value is counted as
    // skipped.
    if (continuing)
        lines << pending + QLatin1Char('\\'); // cut off inside a continued value: unreadable
    return lines;
}

QString Escape(const QString &text) {
    QString escaped = text;
    // Backslashes are doubled first, so the ones added for quotes are not doubled again.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

// Texts that a quoted string cannot carry unchanged: control characters (a line break would end the
// line) and lone surrogates (which UTF-8 cannot encode).
bool NeedsHexForm(const QString &text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    // Such strings are written as hex(1) instead, which ValueFromHex reads back as a plain string.
    return !QStringView(text).isValidUtf16();
}

QString HexData(const QString &prefix, const QByteArray &bytes, qsizetype nameLength) {
    QString out = prefix;
    qsizetype column = nameLength + prefix.size();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out += QString::asprintf("%02x", uchar(bytes[i]));
        column += 2;
        if (i + 1 < bytes.size()) {
            out += QLatin1Char(',');
            ++column;
            // column counts the whole output line from the name on; after a comma past 76, the
            // data continues on the next line indented two spaces and the count restarts at 2.
            // With the name "x" (width 4) and the prefix "hex:", the first byte ends at column 10.
            if (column > 76) {
                out += QLatin1String("\\\n  ");
                column = 2;
            }
        }
    }
    return out;
}

QString SerializeValue(const TBRegistryValue &value) {
    const QString name =
        value.Name.isEmpty() ? QStringLiteral("@") : QLatin1Char('"') + Escape(value.Name) + QLatin1Char('"');
    const qsizetype width = name.size() + 1;
    switch (value.Kind) {
    case TBValueKind::DWord:
        // Eight hex digits, the most the parser accepts.
        return name + QString::asprintf("=dword:%08x", value.DWord);
    case TBValueKind::String:
        if (NeedsHexForm(value.Text))
            return name + QLatin1Char('=') + HexData(QStringLiteral("hex(1):"), TextToUtf16Le(value.Text), width);
        return name + QStringLiteral("=\"") + Escape(value.Text) + QLatin1Char('"');
    case TBValueKind::ExpandString:
        // Expandable strings are always written as hex(2), because a quoted value would be read
        // back as a plain string.
        return name + QLatin1Char('=') + HexData(QStringLiteral("hex(2):"), TextToUtf16Le(value.Text), width);
    case TBValueKind::Other:
        break;
    }
    // Type 3 takes the short hex: form; other types print their number in base 16, as the parser
    // reads it, so type 16 gives hex(10).
    const QString prefix =
        value.OtherType == 3 ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(value.OtherType, 0, 16);
    return name + QLatin1Char('=') + HexData(prefix, value.OtherBytes, width);
}

void SerializeSection(const TBRegistryKey &key, const QString &path, QString &out) {
    out += QLatin1Char('[') + path + QStringLiteral("]\n");
    for (const TBRegistryValue &value : key.Values())
        out += SerializeValue(value) + QLatin1Char('\n');
    out += QLatin1Char('\n');
}

// Depth first with an explicit stack and one path buffer: no recursion, and each path is built once.
void SerializeTree(const TBRegistryKey &root, QString &out) {
    struct Frame {
        std::vector<const TBRegistryKey *> Children;
        size_t Next = 0;
        // Length of the parent's path; the buffer is cut back to it before each child's name is
        // appended.
        qsizetype PathLength = 0;
    };
    std::vector<Frame> stack;
    // The root itself gets no section, so its children are the top-level paths.
    stack.push_back({root.Children(), 0, 0});
    QString path;
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.Next == top.Children.size()) {
            stack.pop_back();
            continue;
        }
        const TBRegistryKey *key = top.Children[top.Next++];
        path.truncate(top.PathLength);
        if (!path.isEmpty())
            path += QLatin1Char('\\');
        path += key->Name;
        std::vector<const TBRegistryKey *> children = key->Children();
        // A key with children but no values is left out, since its path is part of its children's
        // section lines; a key with neither values nor children is written so that it is not lost.
        if (key->HasValues() || children.empty())
            SerializeSection(*key, path, out);
        stack.push_back({std::move(children), 0, path.size()});
    }
}
} // namespace

QString RegValueLine(const TBRegistryValue &value) {
    // Removing the wrap markers leaves the hex data continuous on one line, as in hex:01,02.
    return SerializeValue(value).remove(QStringLiteral("\\\n  "));
}

TBRegParseResult ParseRegFile(const QByteArray &bytes) {
    TBRegParseResult result;
    // Too large input gives an empty result with HeaderFound false.
    if (bytes.size() > MaxRegFileBytes)
        return result;
    bool decodeError = false;
    const QStringList lines = LogicalLines(DecodeFile(bytes, decodeError));
    TBRegistryKey *section = nullptr;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (!result.HeaderFound) {
            // Any other first meaningful line discards everything and returns an empty result.
            if (line != Header5 && line != Header4)
                return TBRegParseResult{};
            result.HeaderFound = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // mid(1, size - 2) drops the brackets; a line without a closing ']' loses its last
            // character here, but the endsWith check still rejects it.
            const QStringList path = TBSplitKeyPath(line.mid(1, line.size() - 2));
            // "[-...]" deletes a key in an import; a first name that starts with "-" could not be
            // written back without turning into one.
            const bool valid = line.endsWith(QLatin1Char(']')) && !path.isEmpty() &&
                               !path.first().startsWith(QLatin1Char('-')) && path.size() <= MaxKeyDepth;
            // After an invalid section line, section is null, so its value lines are skipped and
            // counted until the next valid one.
            section = valid ? &result.Root.FindOrCreate(path) : nullptr;
            result.SkippedLines += valid ? 0 : 1;
            continue;
        }
        // A value line before any section is counted as skipped.
        const auto value = section ? ParseValueLine(line) : std::nullopt;
        if (value)
            section->SetValue(*value);
        else
            ++result.SkippedLines;
    }
    // Counted once, however many bytes were replaced.
    if (decodeError && result.HeaderFound)
        ++result.SkippedLines; // bytes were replaced while decoding: the file is not what we would write
    return result;
}

QByteArray SerializeRegFile(const TBRegistryKey &root) {
    QString out = Header5 + QStringLiteral("\n\n");
    SerializeTree(root, out);
    // Written as UTF-8 without a mark, which ParseRegFile reads back.
    return out.toUtf8();
}
