#pragma once
#include <QByteArray>

#include <optional>
#include <string_view>
#include <vector>

// Samba's smb.conf, read the way Samba reads it, as far as the [global] parameters go:
//
//   [section name]        names of sections and parameters ignore ASCII case and all blanks;
//                         text after the ']' is ignored; a '[' without ']' makes Samba refuse the file
//   name = value          only the first '=' counts; the value is trimmed and every run of blanks
//                         inside it counts as its first character; a line without '=' is ignored
//   ; text   # text       comment lines (after optional blanks); they never continue
//   value \<line end>     a parameter line ending in a backslash continues on the next line
//
// Lines before the first section header belong to [global]; [global] may appear more than once and
// the last value of a parameter wins. A UTF-8 byte-order mark at the start is skipped. Line ends are
// LF or CR LF. The text is handled as bytes so that a rewrite keeps every byte it does not change.
class TBSambaConf {
public:
    // False when Samba would refuse the text (nothing of it is then used).
    bool Parse(QByteArray text);

    // The value of a [global] parameter (name in any case and spacing), or nothing when absent.
    std::optional<QByteArray> GlobalValue(std::string_view name) const;

    // The parsed text with one [global] parameter set to value: the line holding its effective value
    // keeps its indentation and everything up to the value; when absent, a line is added right after
    // the first [global] header (or a [global] header with that line at the start). All other bytes
    // stay as they are. The value must be one line.
    QByteArray WithGlobalValue(std::string_view name, const QByteArray &value) const;

    // Normalised name: ASCII lower case without blanks ("Work Group" -> "workgroup").
    static QByteArray NormalName(QByteArrayView name);

private:
    struct Parameter {
        QByteArray Name;      // normalised
        QByteArray Value;     // as Samba reads it
        qsizetype LineStart;  // first byte of the physical line
        qsizetype NameStart;  // first non-blank byte
        qsizetype ValueStart; // where the value's bytes begin, or -1 when '=' is on a continuation line
        qsizetype End;        // end of the logical line, before its line end
        bool Global;
    };
    qsizetype ParseParameter(qsizetype start, qsizetype nameStart, bool global);
    QByteArray NewLine(qsizetype lineEnd) const;

    QByteArray Text;
    std::vector<Parameter> Parameters;
    qsizetype BodyStart = 0;        // after a byte-order mark
    qsizetype GlobalHeaderEnd = -1; // end of the first [global] header line, before its line end
};
