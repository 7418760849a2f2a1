#pragma once

// Internal to the web door: included by transport's own units only.

#include <boost/intrusive/list_hook.hpp>
#include <cstdint>
#include <memory>

namespace tavrel {

// A connection of the web door, from acceptance to close. The door lists its
// sessions through the hook, which a session leaves as it ends: no entry of
// the list outlives its session, nor costs more than two pointers.
class TWebSession : public boost::intrusive::list_base_hook<
                        boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
public:
    virtual ~TWebSession() = default;
    // The door stops taking requests: a connection without one on its way
    // closes now, any other once its answers went out.
    virtual void StopTaking() = 0;
    // Closes at once, answers not sent dropped.
    virtual void Close() = 0;
    // The watch set with `ticket` (TWebDoorState::WatchIdle) fell due.
    virtual void Idle(std::uint32_t ticket) { (void)ticket; }
    // A share of the session, which the door holds while it calls it.
    virtual std::shared_ptr<TWebSession> Share() = 0;
};

} // namespace tavrel
