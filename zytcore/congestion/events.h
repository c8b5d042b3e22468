// The transmission events that the engine reports to a congestion controller, and the slots that receive them.
#pragma once

#include "zytcore/runtime/clock.h"
#include "zytcore/runtime/names.h"
#include "zytcore/wire/sequence.h"

#include <memory>
#include <span>
#include <variant>

namespace zyt {

class CPacket;

enum EInitEvent { INITEV_RESET, INITEV_INPUTBW, INITEV_OHEADBW };
enum ECheckTimerStage { TIMERSTAGE_INIT, TIMERSTAGE_FASTREXMIT, TIMERSTAGE_REXMIT };

/// The alternatives of `EventVariant::value`, in order.
enum EVariantTag { EVARIANT_UNDEFINED, EVARIANT_PACKET, EVARIANT_ARRAY, EVARIANT_ACK, EVARIANT_STAGE, EVARIANT_INIT };

/// The argument of an event, and when it happened.
struct EventVariant {
    std::variant<std::monostate, const CPacket*, std::span<const SeqRange>, int32_t, ECheckTimerStage, EInitEvent>
        value;
    sync::TimePoint time;

    template <EVariantTag Tag>
    auto get() const
    {
        return std::get<Tag>(value);
    }
};

class EventSlotBase {
public:
    virtual ~EventSlotBase() = default;
    virtual void emit(ETransmissionEvent event, const EventVariant& argument) = 0;
};

using EventSlot = std::unique_ptr<EventSlotBase>;

/// Calls a member function.
template <typename T>
class ObjectEventSlot final : public EventSlotBase {
public:
    using Handler = void (T::*)(ETransmissionEvent, const EventVariant&);

    ObjectEventSlot(T& object, Handler handler) : object_(object), handler_(handler) {}
    void emit(ETransmissionEvent event, const EventVariant& argument) override { (object_.*handler_)(event, argument); }

private:
    T& object_;
    Handler handler_;
};

/// Calls a plain function with an opaque pointer.
class SimpleEventSlot final : public EventSlotBase {
public:
    using Handler = void (*)(void*, ETransmissionEvent, const EventVariant&);

    SimpleEventSlot(void* opaque, Handler handler) : opaque_(opaque), handler_(handler) {}
    void emit(ETransmissionEvent event, const EventVariant& argument) override { handler_(opaque_, event, argument); }

private:
    void* opaque_;
    Handler handler_;
};

} // namespace zyt
