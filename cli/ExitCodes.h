#pragma once

// The exit codes of geiger-measure; when several apply, the first in this list.
namespace exitcode {
inline constexpr int Ok = 0;
inline constexpr int Failure = 1;       // the record, plot or results not written, a result no count, or another failure
inline constexpr int Usage = 2;         // bad arguments
inline constexpr int PortNotOpened = 3; // the port cannot be opened
inline constexpr int NoHandshake = 4;   // the counter did not answer the probe
inline constexpr int LinkLost = 5;      // the port went away or the counter stopped answering
inline constexpr int PoissonFailed = 6; // the χ² test of the repeated runs failed
inline constexpr int BrokerRefused = 7;  // monitoring: the MQTT broker refused the user or password
inline constexpr int Interrupted = 130; // Ctrl-C, SIGTERM or SIGHUP
} // namespace exitcode
