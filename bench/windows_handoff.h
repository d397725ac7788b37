// The handoff half of the Windows bridge floor: the cheapest round trip
// between two threads that Win32 allows, carrying a request's (pointer,
// length) to a peer thread and the answer's back, copying nothing.
//
// Each direction is a slot: the sender writes the pointer and the length,
// then bumps the slot's sequence; the receiver spins on the sequence for up
// to 100 microseconds (YieldProcessor between looks), then blocks: on the
// sequence itself (WaitOnAddress, woken by WakeByAddressSingle) or on an
// auto-reset event, whichever the pair was made with.  A sender wakes only
// a receiver that said it blocks.  Spinning is worth it only when the two
// threads can run at the same time, on two processors: the owner turns it
// off when both may run on one only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bench/windows_common.h"

namespace winbench {

enum class Blocking { Address, Event };

inline const char *BlockingName(Blocking how) {
    return how == Blocking::Address ? "WaitOnAddress" : "event";
}

class HandoffPair {
public:
    static constexpr double kSpinUs = 100;

    explicit HandoffPair(Blocking how) : how_(how) {
        if (how_ == Blocking::Event) {
            toPeer_.event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
            toHost_.event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
        peer_ = ::CreateThread(nullptr, 0, &HandoffPair::PeerMain, this, 0, nullptr);
    }
    ~HandoffPair() {
        stop_.store(true);
        Publish(toPeer_, nullptr, 0);
        ::WaitForSingleObject(peer_, INFINITE);
        ::CloseHandle(peer_);
        if (toPeer_.event) ::CloseHandle(toPeer_.event);
        if (toHost_.event) ::CloseHandle(toHost_.event);
    }
    HandoffPair(const HandoffPair &) = delete;
    HandoffPair &operator=(const HandoffPair &) = delete;

    HANDLE peer() const { return peer_; }
    Blocking blocking() const { return how_; }

    // Whether both sides spin before they block; read by the peer at its
    // next wait.
    void SetSpin(bool spin) { spin_.store(spin); }

    // One round trip: the bytes' address and length to the peer, the
    // peer's answer (the same address and length: it echoes) back.
    const char *RoundTrip(const char *bytes, std::size_t length, std::size_t *answerLength) {
        Publish(toPeer_, bytes, length);
        hostSeen_ = Await(toHost_, hostSeen_);
        *answerLength = toHost_.length;
        return toHost_.bytes;
    }

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> sequence{0};
        std::atomic<std::uint32_t> blocked{0};  // the receiver is (about to be) blocked
        const char *bytes = nullptr;
        std::size_t length = 0;
        HANDLE event = nullptr;
    };

    void Publish(Slot &slot, const char *bytes, std::size_t length) {
        slot.bytes = bytes;
        slot.length = length;
        slot.sequence.fetch_add(1, std::memory_order_seq_cst);
        if (slot.blocked.load(std::memory_order_seq_cst) != 0) {
            if (how_ == Blocking::Address) ::WakeByAddressSingle(&slot.sequence);
            else ::SetEvent(slot.event);
        }
    }

    // The slot's next sequence after `seen`.
    std::uint32_t Await(Slot &slot, std::uint32_t seen) {
        if (spin_.load(std::memory_order_relaxed)) {
            const double end = NowUs() + kSpinUs;
            for (;;) {
                for (int i = 0; i < 32; ++i) {
                    const std::uint32_t now = slot.sequence.load(std::memory_order_acquire);
                    if (now != seen) return now;
                    YieldProcessor();
                }
                if (NowUs() >= end) break;
            }
        }
        for (;;) {
            slot.blocked.store(1, std::memory_order_seq_cst);
            const std::uint32_t now = slot.sequence.load(std::memory_order_seq_cst);
            if (now != seen) {
                slot.blocked.store(0, std::memory_order_relaxed);
                return now;
            }
            if (how_ == Blocking::Address) {
                std::uint32_t expected = seen;
                ::WaitOnAddress(&slot.sequence, &expected, sizeof expected, INFINITE);
            } else {
                ::WaitForSingleObject(slot.event, INFINITE);
            }
        }
    }

    static DWORD WINAPI PeerMain(void *raw) {
        auto &self = *static_cast<HandoffPair *>(raw);
        std::uint32_t seen = 0;
        for (;;) {
            seen = self.Await(self.toPeer_, seen);
            if (self.stop_.load()) return 0;
            self.Publish(self.toHost_, self.toPeer_.bytes, self.toPeer_.length);
        }
    }

    const Blocking how_;
    Slot toPeer_, toHost_;
    std::uint32_t hostSeen_ = 0;
    std::atomic<bool> spin_{false};
    std::atomic<bool> stop_{false};
    HANDLE peer_ = nullptr;  // last: it starts once the members above exist
};

}  // namespace winbench
