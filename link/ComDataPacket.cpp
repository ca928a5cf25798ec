#include "link/ComDataPacket.h"

#include "app/Failure.h"
#include "link/ComPort.h"

#include <algorithm>

TComDataPacket::~TComDataPacket()
{
    setComPort(nullptr);
}

void TComDataPacket::setComPort(TComPort *port)
{
    if (port_)
        port_->detach(this);
    port_ = port;
    if (port_)
        port_->attachDataReceiver(this, [this](const QByteArray &chunk) { dataReceived(chunk); });
}

void TComDataPacket::setStartString(const QByteArray &start)
{
    if (start == start_)
        return;
    start_ = start;
    reset();
}

void TComDataPacket::setStopString(const QByteArray &stop)
{
    if (stop == stop_)
        return;
    stop_ = stop;
    reset();
}

void TComDataPacket::reset()
{
    pending_.clear();
    inLine_ = false;
    scanned_ = 0;
}

void TComDataPacket::handOver(const QByteArray &line)
{
    if (OnPacket)
        guarded(errors_, [&] { OnPacket(line); });
}

void TComDataPacket::dataReceived(const QByteArray &chunk)
{
    if (stop_.isEmpty()) {
        // Without a stop string nothing is framed: each chunk goes on whole.
        handOver(chunk);
        return;
    }
    pending_.append(chunk);
    qsizetype begin = 0; // where the pending text starts in pending_
    for (;;) {
        if (!inLine_) {
            const qsizetype from = std::max(begin, scanned_);
            const qsizetype at = start_.isEmpty() ? begin : pending_.indexOf(start_, from);
            if (at < 0) {
                // No start string yet: what lies in front of a start string can
                // never become part of a line, so only its possible beginning is kept.
                begin = std::max(begin, pending_.size() - (start_.size() - 1));
                scanned_ = begin;
                break;
            }
            begin = at;
            inLine_ = true;
            scanned_ = begin + start_.size();
        }
        const qsizetype stop = pending_.indexOf(stop_, std::max(scanned_, begin + start_.size()));
        if (stop < 0) {
            scanned_ = std::max(begin + start_.size(), pending_.size() - (stop_.size() - 1));
            break;
        }
        const QByteArray line = pending_.mid(begin + start_.size(), stop - begin - start_.size());
        begin = stop + stop_.size();
        inLine_ = false;
        scanned_ = begin;
        handOver(line);
    }
    pending_.remove(0, begin);
    scanned_ -= begin;
    if (pending_.size() >= MaxBufferSize)
        reset();
}
