// What the Win32 calls of the module's channel cost in isolation, in the
// benchmark's own process: the host posts each call with
// PostThreadMessageA and waits on a manual-reset event
// (WaitForSingleObject, ResetEvent); the worker takes it with GetMessageA,
// or with PeekMessageA while it spins, and answers with SetEvent.  Under
// Wine each of these calls is a request to the Wine server.  Round trips
// take a peer thread placed as the module's worker is; the calls alone run
// on the calling thread.  Microseconds per sample.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "bench/windows_common.h"

namespace winbench {

struct CallRow {
    std::string key;    // for BENCH lines
    std::string label;  // for the table
    std::vector<double> samples;
};

namespace calls {

// A thread message number of the application's range.
constexpr UINT kPing = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

struct Peer {
    DWORD hostThread = 0;
    HANDLE ready = nullptr;  // set once the peer's queue exists
    HANDLE toPeer = nullptr, toHost = nullptr;
    std::atomic<std::uint32_t> *address = nullptr;
};

// Takes messages with GetMessageA and answers each with a posted message.
inline DWORD WINAPI PostBack(void *raw) {
    Peer &peer = *static_cast<Peer *>(raw);
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ::SetEvent(peer.ready);
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != kQuit)
        ::PostThreadMessageA(peer.hostThread, kPing, 0, 0);
    return 0;
}

// Takes messages with GetMessageA and answers each by setting an event.
inline DWORD WINAPI EventBack(void *raw) {
    Peer &peer = *static_cast<Peer *>(raw);
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ::SetEvent(peer.ready);
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != kQuit) ::SetEvent(peer.toHost);
    return 0;
}

// Waits on an auto-reset event and answers by setting another; ends when
// woken with the stop word set.
inline DWORD WINAPI EventPingPong(void *raw) {
    Peer &peer = *static_cast<Peer *>(raw);
    ::SetEvent(peer.ready);
    for (;;) {
        ::WaitForSingleObject(peer.toPeer, INFINITE);
        if (peer.address->load() != 0) return 0;
        ::SetEvent(peer.toHost);
    }
}

// Blocks on an address, answers by waking the host on another: no spin.
struct AddressPair {
    alignas(64) std::atomic<std::uint32_t> toPeer{0};
    alignas(64) std::atomic<std::uint32_t> toHost{0};
    std::atomic<bool> stop{false};
};

inline void WaitChange(std::atomic<std::uint32_t> &word, std::uint32_t seen) {
    while (word.load() == seen) ::WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
}

inline DWORD WINAPI AddressPingPong(void *raw) {
    auto &pair = *static_cast<AddressPair *>(raw);
    std::uint32_t seen = 0;
    for (;;) {
        WaitChange(pair.toPeer, seen);
        seen = pair.toPeer.load();
        if (pair.stop.load()) return 0;
        pair.toHost.fetch_add(1);
        ::WakeByAddressSingle(&pair.toHost);
    }
}

inline HANDLE StartPeer(LPTHREAD_START_ROUTINE main, void *context, DWORD_PTR mask) {
    HANDLE thread = ::CreateThread(nullptr, 0, main, context, CREATE_SUSPENDED, nullptr);
    ::SetThreadAffinityMask(thread, mask);
    ::ResumeThread(thread);
    return thread;
}

inline void EnsureQueue() {
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

template <class Body>
std::vector<double> Time(int count, Body body) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count + count / 10; ++i) {
        const double t0 = NowUs();
        body();
        const double us = NowUs() - t0;
        if (i >= count / 10) samples.push_back(us);
    }
    return samples;
}

}  // namespace calls

// Round trips to a peer thread restricted to `peerMask`, from the calling
// thread as it is placed now.
inline std::vector<CallRow> RoundTripCosts(DWORD_PTR peerMask, int count) {
    using namespace calls;
    std::vector<CallRow> rows;
    EnsureQueue();
    {
        Peer peer;
        peer.hostThread = ::GetCurrentThreadId();
        peer.ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD id = 0;
        HANDLE thread = ::CreateThread(nullptr, 0, PostBack, &peer, CREATE_SUSPENDED, &id);
        ::SetThreadAffinityMask(thread, peerMask);
        ::ResumeThread(thread);
        ::WaitForSingleObject(peer.ready, INFINITE);
        MSG msg;
        rows.push_back({"post_getmessage_round_trip", "PostThreadMessageA + GetMessageA wake, both ways",
                        Time(count, [&] {
                            ::PostThreadMessageA(id, kPing, 0, 0);
                            ::GetMessageA(&msg, nullptr, 0, 0);
                        })});
        ::PostThreadMessageA(id, kQuit, 0, 0);
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
        ::CloseHandle(peer.ready);
    }
    {
        Peer peer;
        peer.ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        peer.toHost = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);  // manual reset, as the module's
        DWORD id = 0;
        HANDLE thread = ::CreateThread(nullptr, 0, EventBack, &peer, CREATE_SUSPENDED, &id);
        ::SetThreadAffinityMask(thread, peerMask);
        ::ResumeThread(thread);
        ::WaitForSingleObject(peer.ready, INFINITE);
        rows.push_back({"post_getmessage_setevent_round_trip",
                        "PostThreadMessageA + GetMessageA wake, SetEvent + WaitForSingleObject + ResetEvent back",
                        Time(count, [&] {
                            ::PostThreadMessageA(id, kPing, 0, 0);
                            ::WaitForSingleObject(peer.toHost, INFINITE);
                            ::ResetEvent(peer.toHost);
                        })});
        ::PostThreadMessageA(id, kQuit, 0, 0);
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
        ::CloseHandle(peer.ready);
        ::CloseHandle(peer.toHost);
    }
    {
        std::atomic<std::uint32_t> stop{0};
        Peer peer;
        peer.ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        peer.toPeer = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        peer.toHost = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        peer.address = &stop;
        HANDLE thread = StartPeer(EventPingPong, &peer, peerMask);
        ::WaitForSingleObject(peer.ready, INFINITE);
        rows.push_back({"setevent_wait_round_trip", "SetEvent + WaitForSingleObject wake, both ways",
                        Time(count, [&] {
                            ::SetEvent(peer.toPeer);
                            ::WaitForSingleObject(peer.toHost, INFINITE);
                        })});
        stop.store(1);
        ::SetEvent(peer.toPeer);
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
        ::CloseHandle(peer.ready);
        ::CloseHandle(peer.toPeer);
        ::CloseHandle(peer.toHost);
    }
    {
        AddressPair pair;
        HANDLE thread = StartPeer(AddressPingPong, &pair, peerMask);
        std::uint32_t seen = 0;
        rows.push_back({"wakebyaddress_round_trip", "WakeByAddressSingle + WaitOnAddress wake, both ways",
                        Time(count, [&] {
                            pair.toPeer.fetch_add(1);
                            ::WakeByAddressSingle(&pair.toPeer);
                            WaitChange(pair.toHost, seen);
                            seen = pair.toHost.load();
                        })});
        pair.stop.store(true);
        pair.toPeer.fetch_add(1);
        ::WakeByAddressSingle(&pair.toPeer);
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
    return rows;
}

// Calls that do not wait, on the calling thread alone.
inline std::vector<CallRow> SingleCallCosts(int count) {
    using namespace calls;
    std::vector<CallRow> rows;
    EnsureQueue();
    MSG msg;
    rows.push_back({"peekmessage_empty", "PeekMessageA with an empty queue",
                    Time(count, [&] { ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); })});
    const DWORD self = ::GetCurrentThreadId();
    {
        CallRow post{"post_self", "PostThreadMessageA to its own queue (taken outside the window)", {}};
        for (int i = 0; i < count + count / 10; ++i) {
            const double t0 = NowUs();
            ::PostThreadMessageA(self, kPing, 0, 0);
            const double us = NowUs() - t0;
            ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
            if (i >= count / 10) post.samples.push_back(us);
        }
        rows.push_back(post);
    }
    rows.push_back({"post_self_peek", "PostThreadMessageA to its own queue + PeekMessageA taking it",
                    Time(count, [&] {
                        ::PostThreadMessageA(self, kPing, 0, 0);
                        ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
                    })});
    HANDLE manual = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    rows.push_back({"setevent_no_waiter", "SetEvent, nobody waiting", Time(count, [&] { ::SetEvent(manual); })});
    rows.push_back({"wait_signalled", "WaitForSingleObject on a set event",
                    Time(count, [&] { ::WaitForSingleObject(manual, INFINITE); })});
    rows.push_back({"resetevent", "ResetEvent", Time(count, [&] { ::ResetEvent(manual); })});
    ::CloseHandle(manual);
    std::atomic<std::uint32_t> word{0};
    rows.push_back({"wakebyaddress_no_waiter", "WakeByAddressSingle, nobody waiting",
                    Time(count, [&] { ::WakeByAddressSingle(&word); })});
    rows.push_back({"qpc", "QueryPerformanceCounter", Time(count, [&] {
                        LARGE_INTEGER now;
                        ::QueryPerformanceCounter(&now);
                    })});
    for (std::size_t bytes : {std::size_t{64}, std::size_t{4096}}) {
        const std::string size = bytes == 64 ? "64B" : "4KiB";
        rows.push_back({"globalalloc_free_" + size, "GlobalAlloc + GlobalFree, " + size, Time(count, [&] {
                            ::GlobalFree(::GlobalAlloc(GMEM_FIXED, bytes));
                        })});
    }
    return rows;
}

// A large block as the module's reply or the interpreter's String gets it:
// fresh from the allocator, written once, released.
inline CallRow FreshBlockCost(std::size_t bytes, const char *size, const std::string &source, int count) {
    return {std::string("globalalloc_write_free_") + size,
            std::string("GlobalAlloc + memcpy into it + GlobalFree, ") + size, calls::Time(count, [&] {
                HGLOBAL block = ::GlobalAlloc(GMEM_FIXED, bytes);
                std::memcpy(block, source.data(), bytes);
                ::GlobalFree(block);
            })};
}

}  // namespace winbench
