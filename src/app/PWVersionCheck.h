#pragma once
#include <QString>

#include <array>
#include <functional>

// Asks the maker's version service once per start whether a newer release exists; when it does,
// logs it and offers to open the product page. Silent whenever anything goes wrong.
class PWVersionCheck {
public:
    using Version = std::array<int, 4>; // major, minor, release, build
    using Fetch = std::function<QString(const QString &url)>;
    using Open = std::function<bool(const QString &target)>;

    PWVersionCheck(Version own, Fetch fetch, Open shellOpen);

    // Main thread; never throws. The request keeps the event loop running; the offer is a modal box.
    void CheckForNewVersion(bool checkForUpdates, const QString &versionUrl, const QString &productPage);
    // True when the dotted text names a later version than own; fields compare as numbers, a field
    // that is missing or not a number counts as 0.
    bool IsNewerVersion(const QString &text) const;

    static Version OwnVersion();

private:
    void Offer(const QString &version, const QString &productPage);

    Version Own;
    Fetch FetchUrl;
    Open ShellOpen;
};
