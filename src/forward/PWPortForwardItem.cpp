#include "PWPortForwardItem.h"

#include "PWLog.h"
#include "TBRegFileFormat.h"
#include "TBTranslateApp.h"

#include <array>

namespace {
using Row = TBFieldRow<PWPortForwardItem>;
// Load and save order. "Name" must stay first (the default profile skips it) and "Workgroup" last
// (written only while UseWorkgroup is set). Absent texts read as empty, not as the initial values.
const std::array<Row, 16> ItemRows{{
    {"Name", &PWPortForwardItem::Name, "", true},
    {"Server", &PWPortForwardItem::Server, "", true},
    {"Port", &PWPortForwardItem::Port, PWSmtpPort},
    {"Security", &PWPortForwardItem::Security, 0},
    {"IP", &PWPortForwardItem::IP, "0.0.0.0", true},
    {"Mask", &PWPortForwardItem::Mask, "255.255.255.0", true},
    {"WiFi", &PWPortForwardItem::WiFi, "", true},
    {"Gateway", &PWPortForwardItem::Gateway, "", true},
    {"DNSDomain", &PWPortForwardItem::DNSDomain, "", true},
    {"Auth", &PWPortForwardItem::Auth, 0},
    {"OAuthIssuer", &PWPortForwardItem::OAuthIssuer, "", true},
    {"OAuthClientId", &PWPortForwardItem::OAuthClientId, "", true},
    {"OAuthScope", &PWPortForwardItem::OAuthScope, "", true},
    {"OAuthUser", &PWPortForwardItem::OAuthUser, "", true},
    {"UseWorkgroup", &PWPortForwardItem::UseWorkgroup, false, true},
    {"Workgroup", &PWPortForwardItem::Workgroup, "", true},
}};

// What the log shows of a value found in the file: enough to recognise it, never a screenful.
const qsizetype MaxShownValue = 80;

QString SubkeyPath(const QString &keyName) {
    return QLatin1Char('\\') + ProgramKeyPath + QLatin1Char('\\') + keyName;
}

// Blanks and control characters around a name do not make it a name.
bool IsBlank(const QString &text) {
    for (QChar c : text)
        if (c.unicode() > 0x20 && c.category() != QChar::Other_Control)
            return false;
    return true;
}
} // namespace

std::span<const TBFieldRow<PWPortForwardItem>> PWPortForwardItem::Fields() {
    return ItemRows;
}

PWPortForwardItem::PWPortForwardItem() {
    ApplyFieldDefaults(*this, Fields());
}

QString PWPortForwardItem::NumberedKeyName(int index) {
    return QStringLiteral("SMTP_") + QString::number(index);
}

bool PWPortForwardItem::Load(TBRegistry &registry, const QString &keyName, bool isDefault) {
    if (!registry.OpenKeyReadOnly(SubkeyPath(keyName)))
        return false;
    bool valid = false;
    try {
        Security = 0; // stored before there was a choice: relayed unchanged
        LoadFields(*this, registry, isDefault ? Fields().subspan(1) : Fields());
        if (isDefault)
            Name = Translate(QStringLiteral("Default"));
        ReadSecurity(registry);
        valid = IsValid();
    } catch (...) {
        // The fields read so far keep their new values.
    }
    registry.CloseKey();
    return valid;
}

// Anything but a DWORD this version knows asks for more than it can tell: the strictest mode is taken
// rather than sending in the clear, and the log says what was found.
void PWPortForwardItem::ReadSecurity(const TBRegistry &registry) {
    const std::optional<TBRegistryValue> stored = registry.Read(QStringLiteral("Security"));
    if (!stored) {
        Security = qint32(PWUpstreamSecurity::Relay);
        return;
    }
    if (stored->Kind == TBValueKind::DWord && stored->DWord <= quint32(PWUpstreamSecurity::Tls)) {
        Security = qint32(stored->DWord);
        return;
    }
    Security = qint32(PWUpstreamSecurity::Tls);
    QString found = RegValueLine(*stored);
    if (found.size() > MaxShownValue)
        found = found.left(MaxShownValue) + QStringLiteral("...");
    AddLog(Translate(QStringLiteral("SecurityUnknown")) + QStringLiteral(": ") + Name + QStringLiteral(" (") + found +
           QLatin1Char(')'));
}

bool PWPortForwardItem::Save(TBRegistry &registry, const QString &keyName, bool isDefault) const {
    if (!registry.OpenKey(SubkeyPath(keyName), true))
        return false;
    const size_t first = isDefault ? 1 : 0;
    const size_t last = UseWorkgroup ? Fields().size() : Fields().size() - 1;
    bool written = false;
    try {
        written = SaveFields(*this, registry, Fields().subspan(first, last - first));
    } catch (...) {
    }
    registry.CloseKey();
    return written;
}

bool PWPortForwardItem::SaveNumbered(TBRegistry &registry, int index) const {
    return Save(registry, NumberedKeyName(index), false);
}

QString PWPortForwardItem::ListName() const {
    if (IsValid())
        return Name;
    const QString mark = QLatin1Char('(') + Translate(QStringLiteral("ProfileIncomplete")) + QLatin1Char(')');
    return IsBlank(Name) ? mark : Name.trimmed() + QLatin1Char(' ') + mark;
}

bool PWPortForwardItem::IsValid() const {
    return !IsBlank(Name) && !IsBlank(Server) && Port != 0 && ListenPort != 0 && !IP.isEmpty() && !Mask.isEmpty();
}
