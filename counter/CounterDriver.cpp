/*
 * Maps each counter protocol to its word, title and default speed, and builds the driver that
 * speaks it. The word lookup and the list of words both run over one table and protocolName(), so
 * reading and writing a word cannot drift apart. In the switches CpsLines breaks out to the return
 * at the end, which gives every path a value without a default label.
 */
#include "counter/CounterDriver.h"

#include "counter/CpsLinesDriver.h"
#include "counter/GmcDriver.h"
#include "counter/NativeDriver.h"
#include "counter/RadProDriver.h"

namespace counter {

namespace {

// A protocol left out here would be missing from protocolNames() and not found by protocolNamed().
// The order is that of the listed words.
constexpr Protocol All[] = {Protocol::Native, Protocol::RadPro, Protocol::Gmc, Protocol::CpsLines};

} // namespace

QString protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Native:
        return QStringLiteral("native");
    case Protocol::RadPro:
        return QStringLiteral("radpro");
    case Protocol::Gmc:
        return QStringLiteral("gmc");
    case Protocol::CpsLines:
        break;
    }
    return QStringLiteral("cps-lines");
}

std::optional<Protocol> protocolNamed(const QString &word)
{
    // The match is exact, case included: "gmc" is found, "GMC" gives none.
    for (const Protocol protocol : All)
        if (word == protocolName(protocol))
            return protocol;
    return std::nullopt;
}

QStringList protocolNames()
{
    QStringList names;
    for (const Protocol protocol : All)
        names << protocolName(protocol);
    return names;
}

QString protocolTitle(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Native:
        return QStringLiteral("the console's counter");
    case Protocol::RadPro:
        return QStringLiteral("Rad Pro");
    case Protocol::Gmc:
        return QStringLiteral("GQ GMC");
    case Protocol::CpsLines:
        break;
    }
    return QStringLiteral("one line a second");
}

int defaultBaud(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Native:
        return 4800;
    case Protocol::RadPro:
    case Protocol::Gmc:
        return 115200;
    case Protocol::CpsLines:
        break;
    }
    return 9600;
}

std::unique_ptr<CounterDriver> makeDriver(const CounterSetup &setup, const DriverLink &link)
{
    switch (setup.protocol) {
    case Protocol::Native:
        return std::make_unique<NativeDriver>(link);
    case Protocol::RadPro:
        return std::make_unique<RadProDriver>(link);
    case Protocol::Gmc:
        // This driver alone is handed the speed, because it sets the port's speed itself while
        // probing; with none given it alternates between two.
        return std::make_unique<GmcDriver>(link, setup.baud);
    case Protocol::CpsLines:
        break;
    }
    return std::make_unique<CpsLinesDriver>(link);
}

} // namespace counter
