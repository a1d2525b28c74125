#pragma once
#include <QString>

// Reading the answers of the two address echo services.
//
// The product's service answers with the bare address. The outside service answers with XML:
//
//   <anything>                      document element, any name
//     <ip>81.2.3.4</ip>             the caller's address
//     <proxies>                     optional
//       <proxy>10.9.8.7</proxy>     optional; when it holds text, it is the answer instead of ip
//     </proxies>
//   </anything>
class PWEchoAnswer {
public:
    // The text without leading and trailing white space and control characters.
    static QString Trimmed(const QString &text);
    // An IPv4 address as a dotted quad: four decimal parts of 0..255, one to three digits each, and
    // nothing else. Anything else an echo service says (an IPv6 address, an error page) is no address.
    static bool IsIPv4Address(const QString &text);

    // The address in an outside-service document: the text of the first "proxy" element in the
    // first "proxies" child of the document element when it holds text, else the text of the first
    // "ip" child, else empty. An element with child elements, or only white space, holds no text.
    // A document that is not well-formed (an entity expanding too far included) gives the empty text.
    static QString FromXml(const QString &document);
};
