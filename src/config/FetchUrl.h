#pragma once
#include <QByteArray>
#include <QString>

// The program's only way to the web: one HTTP GET, through the proxy of GlobalProxySettings.

inline constexpr int FetchUrlTimeoutMs = 30000;         // the whole request, stalled peers included
inline constexpr int FetchUrlMaxRedirects = 5;          // a longer chain fails
inline constexpr qint64 FetchUrlMaxBodyBytes = 1 << 20; // a longer body fails

// GETs an absolute http:// (or https://) URL and returns the body as text (see FetchUrlBodyText), or
// the empty text on any failure: resolution, connection, more than timeoutMs for the whole request,
// a status of 400 or above (except 401 and 407, whose bodies are returned), too many redirects, a
// body over FetchUrlMaxBodyBytes. Uses the proxy when UseProxy is set and Proxy is not empty; the
// stored credentials are offered once when the proxy asks, so a proxy that rejects them ends the
// request with its 407 page. Never throws, logs nothing.
//
// Main thread (it reads GlobalProxySettings). Blocks its caller while processing events, so timers
// and commands run meanwhile; a FetchUrl started from such an event is independent of this one.
// timeoutMs exists for tests; production calls use the default.
QString FetchUrl(const QString &url, int timeoutMs = FetchUrlTimeoutMs);
// As FetchUrl, but a plain http:// request without a proxy reaches the host over IPv4 only: the first
// IPv4 address of the name is used and the name goes in the Host header. For what must answer with
// this machine's IPv4 address. A name without an IPv4 address fails (empty text). Through a proxy the
// name goes to the proxy unresolved (this machine may have no name server); an IPv6 literal fails.
QString FetchUrlOverIPv4(const QString &url, int timeoutMs = FetchUrlTimeoutMs);

// The body as the program reads it: decoded as UTF-8 up to the first NUL byte, split into lines at
// CR LF, a lone CR or a lone LF, and joined again with CR LF after every line. "81.2.3.4" becomes
// "81.2.3.4\r\n"; an empty body stays empty.
QString FetchUrlBodyText(const QByteArray &body);
