#pragma once

class TKPort;

// Whether a receiving port can take the value of a sending port, as the connection lines show it.
// The answer depends on the receiving port's class and the sending port's type identifier; a
// receiving proxy answers for the port it publishes.
class PortCompatibility {
public:
    PortCompatibility() = delete;

    // The codes canUseValueFrom() answers.
    static constexpr int unknown = 0;        // no rule (data, generic and unknown ports, a sending proxy)
    static constexpr int sameKind = 1;       // the value passes unchanged
    static constexpr int convertible = 2;    // the receiving port converts it
    static constexpr int notConvertible = 3;

    // Asked of the receiving (input) port about the sending (output) port.
    static int canUseValueFrom(const TKPort& receiver, const TKPort& sender);
};
