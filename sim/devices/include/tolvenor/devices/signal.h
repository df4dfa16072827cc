// One way for a model to tell others what happened: a Signal calls its
// subscribers in the order they subscribed, and each subscription ends when
// the Subscription it returned is destroyed. Either side may go first: a
// Subscription that outlives its Signal does nothing, and a subscriber may end
// its own or another subscription while the signal calls it (the callback
// being run stays alive until it returns). A subscriber added while the
// signal is calling hears from the next emission on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tolvenor::devices {

namespace detail {
class SlotList {
public:
    virtual ~SlotList() = default;
    virtual void remove(std::uint64_t id) = 0;
};
} // namespace detail

// Ends one subscription when destroyed (or on reset()). Move-only; a
// default-made one holds nothing.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::SlotList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
    Subscription(Subscription &&other) noexcept : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
    Subscription &operator=(Subscription &&other) noexcept {
        if (this != &other) {
            reset();
            list_ = std::move(other.list_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto list = list_.lock()) {
            list->remove(id_);
        }
        list_.reset();
        id_ = 0;
    }
    // Subscribed, to a signal that still exists.
    bool active() const { return !list_.expired(); }

private:
    std::weak_ptr<detail::SlotList> list_;
    std::uint64_t id_ = 0;
};

template <typename... Args>
class Signal {
public:
    Signal() = default;
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;
    // The subscribers go with a move; a signal assigned another drops its
    // own, as one destroyed would (a model reset by assigning a fresh one).
    // Not while either is calling.
    Signal(Signal &&other) : slots_(std::exchange(other.slots_, std::make_shared<Slots>())) {}
    Signal &operator=(Signal &&other) {
        if (this != &other) {
            slots_ = std::exchange(other.slots_, std::make_shared<Slots>());
        }
        return *this;
    }

    Subscription subscribe(std::function<void(Args...)> fn) {
        Slots &s = *slots_;
        const std::uint64_t id = ++s.last_id;
        // While calling, the list must not move under the callback being run.
        (s.emitting > 0 ? s.added : s.slots).push_back({id, std::move(fn)});
        return Subscription(slots_, id);
    }

    // Calls every subscriber, in the order they subscribed. The signal itself
    // must not be destroyed by one of them.
    void operator()(Args... args) const {
        Slots &s = *slots_;
        const std::size_t count = s.slots.size();
        const Calling calling(s);
        for (std::size_t i = 0; i < count; ++i) {
            if (s.slots[i].id != 0) {
                s.slots[i].fn(args...);
            }
        }
    }

    bool empty() const {
        for (const Slot &slot : slots_->slots) {
            if (slot.id != 0) {
                return false;
            }
        }
        return slots_->added.empty();
    }

private:
    struct Slot {
        std::uint64_t id; // 0: ended while the signal was calling
        std::function<void(Args...)> fn;
    };
    struct Slots final : detail::SlotList {
        std::vector<Slot> slots;
        std::vector<Slot> added; // subscribed while calling
        std::uint64_t last_id = 0;
        int emitting = 0;
        bool removed = false;

        void remove(std::uint64_t id) override {
            if (std::erase_if(added, [id](const Slot &slot) { return slot.id == id; }) != 0) {
                return;
            }
            for (auto it = slots.begin(); it != slots.end(); ++it) {
                if (it->id != id) {
                    continue;
                }
                if (emitting > 0) {
                    // Running callbacks may be this one: erase once the calls are over.
                    it->id = 0;
                    removed = true;
                } else {
                    slots.erase(it);
                }
                return;
            }
        }
        void settle() {
            if (removed) {
                std::erase_if(slots, [](const Slot &slot) { return slot.id == 0; });
            }
            removed = false;
            for (Slot &slot : added) {
                slots.push_back(std::move(slot));
            }
            added.clear();
        }
    };
    // Counts the calls under way, and tidies the list when the last one ends,
    // even by an exception.
    struct Calling {
        Slots &s;
        explicit Calling(Slots &slots) : s(slots) { ++s.emitting; }
        ~Calling() {
            if (--s.emitting == 0) {
                s.settle();
            }
        }
        Calling(const Calling &) = delete;
        Calling &operator=(const Calling &) = delete;
    };
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

} // namespace tolvenor::devices
