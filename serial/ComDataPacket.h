#pragma once
#include <QByteArray>
#include <functional>

class ErrorSink;
class TComPort;

// Cuts the received byte stream into lines: the bytes after a start string up
// to the first stop string behind it, both removed. Bytes in front of a start
// string are dropped, and so is a pending text that is still MaxBufferSize bytes
// or longer once a chunk has been framed. The pending text survives closing,
// reopening and switching the port. Each chunk costs time in proportion to its
// own length: nothing already looked at is scanned again, and each byte of a
// line is copied once, into the line handed over.
class TComDataPacket {
public:
    explicit TComDataPacket(ErrorSink &errors) : errors_(errors) {}
    ~TComDataPacket();

    void setComPort(TComPort *port);
    // A value other than the current one drops a pending text.
    void setStartString(const QByteArray &start);
    void setStopString(const QByteArray &stop);
    const QByteArray &StartString() const { return start_; }
    const QByteArray &StopString() const { return stop_; }
    static constexpr qsizetype MaxBufferSize = 1024;

    // Called once per line, in order of arrival. A failure in it is reported and
    // the next line is still handed over.
    std::function<void(const QByteArray &line)> OnPacket;

    void dataReceived(const QByteArray &chunk);

private:
    void reset();
    void handOver(const QByteArray &line);
    void handOverPending();
    void emptyPending();
    void frameByBytes(const QByteArray &chunk);
    void frameByStrings(const QByteArray &chunk);

    ErrorSink &errors_;
    TComPort *port_ = nullptr;
    QByteArray start_;
    QByteArray stop_;
    // Inside a line: the line's text so far. Outside: the last bytes, shorter
    // than the start string, that may be the beginning of one.
    QByteArray pending_;
    bool inLine_ = false;
};
