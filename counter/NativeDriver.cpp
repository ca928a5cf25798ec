/*
 * Takes the console counter through its handshake and then passes on its count lines, with
 * identified_ deciding which of the two received() does; opened() has to come before the first
 * probe, as it clears the handshake's state and sets the framing.
 */
#include "counter/NativeDriver.h"

#include "counter/CounterProtocol.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"

namespace counter {

void NativeDriver::opened()
{
    // A counter connected again (after its link went away) says who it is anew.
    resetSeen_ = false;
    identified_ = false;
    link_.framing.setStartString(QByteArray("\n"));
    link_.framing.setStopString(QByteArray("\r"));
}

void NativeDriver::probe(bool first)
{
    sendProbe(link_.port, link_.clock, counter::Info, first ? StartupProbeWaitMs : WatchdogProbeWaitMs);
}

void NativeDriver::received(const QByteArray &packet)
{
    // Once identified, a packet that is no count line is dropped, so a late answer to a repeated
    // probe cannot announce the counter twice.
    if (identified_) {
        if (isCountLine(packet) && events.count)
            events.count(packet);
        return;
    }
    switch (handshakeStep(packet, resetSeen_)) {
    case HandshakeStep::Answered:
        if (events.answered)
            events.answered();
        break;
    case HandshakeStep::None:
        break;
    case HandshakeStep::Identified:
        identified_ = true;
        if (events.identified)
            events.identified(packet);
        break;
    }
}

QString NativeDriver::probeText() const
{
    return QStringLiteral("no \"Reset\" and identification after the probe \"$I\", \"$R\"");
}

} // namespace counter
