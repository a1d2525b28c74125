/*
 * Pulls the caller's public address out of echo-service answers. FromXml reads the document once
 * with QXmlStreamReader and hands start tags, end tags and text to Gathered. Gathered keeps the
 * role of every open element on a stack and collects the text of the first qualifying ip and proxy
 * elements. The proxy text is used when it is readable.
 */
#include "PWEchoAnswer.h"

#include <QXmlStreamReader>

#include <vector>

namespace {

bool IsTrimmable(QChar c) {
    // Code points up to 0x20 are the ASCII controls and the space. isSpace adds the other Unicode
    // spaces, and Other_Control adds the remaining controls.
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

// The elements of the answer that matter, gathered in one pass over the document.
struct Gathered {
    struct Element {
        bool Found = false;
        bool HasChildElements = false;
        QString Text;

        QString Readable() const {
            return Found && !HasChildElements && !PWEchoAnswer::Trimmed(Text).isEmpty() ? Text : QString();
        }
    };
    enum class Role { Other, Ip, Proxies, Proxy };

    Element Ip;
    Element Proxy;
    bool ProxiesSeen = false;
    std::vector<Role> Open; // the role of every element from the document element down

    Element *Of(Role role) { return role == Role::Ip ? &Ip : role == Role::Proxy ? &Proxy : nullptr; }

    void Start(QStringView name) {
        const Role parent = Open.empty() ? Role::Other : Open.back();
        if (Element *element = Of(parent))
            element->HasChildElements = true;
        Role role = Role::Other;
        // A depth of one means a direct child of the document element. The Found and ProxiesSeen
        // checks let only the first ip and the first proxies count; later ones get Other.
        if (Open.size() == 1 && name == u"ip" && !Ip.Found) {
            role = Role::Ip;
        } else if (Open.size() == 1 && name == u"proxies" && !ProxiesSeen) {
            ProxiesSeen = true;
            role = Role::Proxies;
        } else if (Open.size() == 2 && parent == Role::Proxies && name == u"proxy" && !Proxy.Found) {
            role = Role::Proxy;
        }
        if (Element *element = Of(role))
            element->Found = true;
        Open.push_back(role);
    }

    void Characters(QStringView text) {
        // Text inside a child of ip or proxy goes to that child's Other role, not to the parent.
        if (Element *element = Open.empty() ? nullptr : Of(Open.back()))
            element->Text += text;
    }
};

} // namespace

QString PWEchoAnswer::Trimmed(const QString &text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsTrimmable(text.at(first)))
        ++first;
    while (last > first && IsTrimmable(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

QString PWEchoAnswer::FromXml(const QString &document) {
    QXmlStreamReader reader(document);
    Gathered gathered;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            gathered.Start(reader.qualifiedName());
            break;
        case QXmlStreamReader::EndElement:
            gathered.Open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            gathered.Characters(reader.text());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return QString();
    const QString proxy = gathered.Proxy.Readable();
    return proxy.isEmpty() ? gathered.Ip.Readable() : proxy;
}

bool PWEchoAnswer::IsIPv4Address(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}
