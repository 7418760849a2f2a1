#pragma once

// Internal to the web door: included by transport's own units only.

namespace tavrel {

// A connection of the web door, from acceptance to close.
class TWebSession {
public:
    virtual ~TWebSession() = default;
    // The door stops taking requests: a connection without one on its way
    // closes now, any other once its answers went out.
    virtual void StopTaking() = 0;
    // Closes at once, answers not sent dropped.
    virtual void Close() = 0;
};

} // namespace tavrel
