/*
 * Checks the two text helpers of PWEchoAnswer against table rows. Trimmed cleans a plain echo
 * answer, and FromXml picks the address out of an XML echo answer, preferring a proxy entry over
 * the ip element. Each row runs under SCOPED_TRACE with its name, so a failing row is named in the
 * output while the other rows still run.
 */
#include "PWEchoAnswer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// One table row: a label for the trace, the answer as received, and the string the helper must
// return.
struct Row {
    const char *Name;
    QString Input;
    QString Expected;
};
} // namespace

// Only the ends are cut. Whitespace, control characters such as DEL and ESC, and the no-break
// space go, while the space inside "a b" stays; input made only of blanks gives an empty string.
TEST(PWEchoAnswer, TrimsWhiteSpaceAndControlCharacters) {
    const std::vector<Row> rows = {
        {"plain", "81.2.3.4", "81.2.3.4"},
        {"space and line break", " 81.2.3.4\r\n", "81.2.3.4"},
        {"tabs and controls", QString::fromUtf8("\t\x01 81.2.3.4 \x7f\x1b\r\n"), "81.2.3.4"},
        {"no-break space",
         QString::fromUtf8("\xc2\xa0"
                           "81.2.3.4\xc2\xa0"),
         "81.2.3.4"},
        {"inner space kept", " a b ", "a b"},
        {"only blanks", " \r\n\t", ""},
        {"empty", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(PWEchoAnswer::Trimmed(row.Input), row.Expected);
    }
}

TEST(PWEchoAnswer, XmlAnswersGiveProxyBeforeIp) {
    // Nine entity levels, each naming the one before ten times, so expanding lol9 would give ten
    // to the ninth copies of "lol". The row expects an empty answer, so FromXml must give up on
    // such a document rather than expand it.
    const QString bomb =
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
                       "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
                       "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
                       "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
                       "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
                       "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
                       "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
                       "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
                       "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
                       "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
                       "]>\n<r><ip>&lol9;</ip></r>\r\n");
    // Only direct children of the root count: the first ip and the first proxies element. A proxy
    // is taken only if its text is non-blank and it has no child elements; otherwise the ip text
    // is returned as it stands, spaces included. Any parse failure, or a document without such an
    // ip, gives an empty string.
    const std::vector<Row> rows = {
        {"ip only", "<r><ip>81.2.3.4</ip></r>", "81.2.3.4"},
        {"ip with declaration and CR LF", "<?xml version=\"1.0\"?>\r\n<any>\r\n<ip>81.2.3.4</ip>\r\n</any>\r\n",
         "81.2.3.4"},
        {"proxy preferred", "<r><ip>81.2.3.4</ip><proxies><proxy>10.9.8.7</proxy></proxies></r>", "10.9.8.7"},
        {"proxies before ip", "<r><proxies><proxy>10.9.8.7</proxy></proxies><ip>81.2.3.4</ip></r>", "10.9.8.7"},
        {"empty proxy", "<r><ip>81.2.3.4</ip><proxies><proxy/></proxies></r>", "81.2.3.4"},
        {"blank proxy", "<r><ip>81.2.3.4</ip><proxies><proxy>  \n </proxy></proxies></r>", "81.2.3.4"},
        {"proxies without proxy", "<r><ip>81.2.3.4</ip><proxies/></r>", "81.2.3.4"},
        {"proxy with child elements", "<r><ip>81.2.3.4</ip><proxies><proxy><a>1</a></proxy></proxies></r>", "81.2.3.4"},
        {"first proxies counts", "<r><ip>1.1.1.1</ip><proxies/><proxies><proxy>2.2.2.2</proxy></proxies></r>",
         "1.1.1.1"},
        {"first ip counts", "<r><ip>1.1.1.1</ip><ip>2.2.2.2</ip></r>", "1.1.1.1"},
        {"nested ip is not a child", "<r><x><ip>1.1.1.1</ip></x></r>", ""},
        {"proxy outside proxies", "<r><proxy>1.1.1.1</proxy><ip>2.2.2.2</ip></r>", "2.2.2.2"},
        {"text kept untrimmed", "<r><ip> 81.2.3.4 </ip></r>", " 81.2.3.4 "},
        {"CDATA", "<r><ip><![CDATA[81.2.3.4]]></ip></r>", "81.2.3.4"},
        {"escaped", "<r><ip>&#56;1.2.3.4</ip></r>", "81.2.3.4"},
        {"no ip", "<r><address>81.2.3.4</address></r>", ""},
        {"malformed", "<r><ip>81.2.3.4</ip>", ""},
        {"mismatched", "<r><ip>81.2.3.4</r></ip>", ""},
        {"two roots", "<r><ip>81.2.3.4</ip></r><r/>", ""},
        {"undeclared entity", "<r><ip>&foo;</ip></r>", ""},
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><ip>&x;</ip></r>", ""},
        {"entity bomb", bomb, ""},
        {"html error page", "<html><body><h1>502 Bad Gateway</h1></body></html>", ""},
        {"plain text", "81.2.3.4\r\n", ""},
        {"empty", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(PWEchoAnswer::FromXml(row.Input), row.Expected);
    }
}
