#pragma once
#include <string>

// A pseudo-terminal in raw mode. Besides the master it keeps one fd of the
// slave open, so the master never hangs up while no program has the port open.
class PseudoTerminal {
public:
    // At `baud` when it is a standard line speed, else at 4800. Throws
    // std::runtime_error when the pseudo-terminal cannot be made.
    explicit PseudoTerminal(unsigned baud = 4800);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    int master() const { return master_; }
    const std::string &slaveName() const { return slaveName_; }
    // Closes master and slave: whoever has the slave open sees a hang-up.
    void close();
    // The line speed on the slave, as the last program to set it left it;
    // 0 when it is none of the standard speeds.
    unsigned lineSpeed() const;
    // The line speed it was made with.
    unsigned madeAt() const { return madeAt_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    unsigned madeAt_ = 0;
};

// A symbolic link to the slave. Replaces a symbolic link already at the path,
// refuses anything else there, and is removed again when destroyed, unless by
// then it no longer points at this slave.
class SlaveLink {
public:
    // Throws std::runtime_error when the link cannot be made.
    SlaveLink(std::string path, std::string target);
    ~SlaveLink();
    SlaveLink(const SlaveLink &) = delete;
    SlaveLink &operator=(const SlaveLink &) = delete;

    void remove();

private:
    std::string path_;
    std::string target_;
    bool made_ = false;
};
