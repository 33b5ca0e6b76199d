/*
 * Decides whether a host name points at this machine. On Windows it only compares the trimmed,
 * lower-cased name with the plain local names, 127.x addresses, ::1 and COMPUTERNAME. Elsewhere it
 * first compares the plain local names and the first label of the machine's own name. It then
 * resolves the name and checks each address it gets against loopback and against the text form of
 * every address the machine's interfaces hold. The lookup can block.
 */
#include "platform/localhost.h"

#include <QByteArray>
#include <QSet>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN

// Untested: without the interface list, only the plain local names are known.
HostPlace placeOf(const QString& host) {
    const QString h = host.trimmed().toLower();
    // Comparison happens after trimming and lower-casing, so " LocalHost" counts, and the "127."
    // prefix covers every 127.x.y.z address.
    if (h.isEmpty() || h == QLatin1String("(local)") || h == QLatin1String(".") ||
        h == QLatin1String("localhost") || h.startsWith(QLatin1String("127.")) ||
        h == QLatin1String("::1") ||
        h == qEnvironmentVariable("COMPUTERNAME").toLower())
        return HostPlace::ThisMachine;
    return HostPlace::Unknown;
}

#else

namespace {

// Resolved and interface addresses are compared as text. A family other than IPv4 or IPv6 leaves
// the buffer zeroed and gives an empty string.
QString addressText(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

bool loopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return false;
}

}  // namespace

HostPlace placeOf(const QString& host) {
    const QString h = host.trimmed();
    if (h.isEmpty() || h == QLatin1String("(local)") || h == QLatin1String(".") ||
        h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return HostPlace::ThisMachine;
    char own[256] = {};
    // Only the first labels are compared, so "db" matches an own name of "db.corp.lan". Passing
    // size minus one keeps a terminating zero even when the name is cut short.
    if (gethostname(own, sizeof own - 1) == 0 &&
        h.section(QLatin1Char('.'), 0, 0).compare(QString::fromLocal8Bit(own).section(QLatin1Char('.'), 0, 0),
                                                   Qt::CaseInsensitive) == 0)
        return HostPlace::ThisMachine;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that does not resolve is Unknown, not Elsewhere.
    if (getaddrinfo(h.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return HostPlace::Unknown;
    QSet<QString> mine;
    ifaddrs* ifs = nullptr;
    // When the interface list cannot be read, only loopback addresses can make the name this
    // machine.
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs* i = ifs; i; i = i->ifa_next)
            if (i->ifa_addr) mine.insert(addressText(i->ifa_addr));
        freeifaddrs(ifs);
    }
    HostPlace place = HostPlace::Elsewhere;
    for (addrinfo* a = found; a; a = a->ai_next)
        if (loopback(a->ai_addr) || mine.contains(addressText(a->ai_addr))) place = HostPlace::ThisMachine;
    freeaddrinfo(found);
    return place;
}

#endif

}  // namespace morvane::platform
