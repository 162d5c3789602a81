// The 64-bit ORVELO.dll: the eleven exports of the 32-bit library, each made
// in the 32-bit host process (orvelo_host32.exe, beside this DLL), which
// loads ORVELO32.dll. Each calling thread gets a channel of its own, served
// by a thread of its own in the host, so calls on different boards overlap
// as they do in-process. The host is started by the first Orvelo_Device_Open,
// never while the DLL loads; while none runs, no board is open.
#include "client.h"

#include <orvelo.h>

#include <cstring>

namespace {

using namespace bridge;

struct Running {
    Host host;
    LONG references; // the running slot's and every channel's
};

struct Thread_Channel {
    Channel channel;
    Running *host;
    Thread_Channel *next, *previous;
};

// `lock` orders the starting and ending of hosts; `listLock`, held for a few
// instructions only, the list of channels, which threads that end take from
// inside the loader's lock.
SRWLOCK lock = SRWLOCK_INIT, listLock = SRWLOCK_INIT;
Running *running; // the host, while one runs
Thread_Channel *channels;
DWORD slot = TLS_OUT_OF_INDEXES;
HMODULE self;

void Release(Running *r) {
    if (InterlockedDecrement(&r->references) != 0) return;
    Host_Release(&r->host);
    HeapFree(GetProcessHeap(), 0, r);
}

void Drop_Channel(Thread_Channel *t) {
    AcquireSRWLockExclusive(&listLock);
    if (t->previous)
        t->previous->next = t->next;
    else
        channels = t->next;
    if (t->next) t->next->previous = t->previous;
    ReleaseSRWLockExclusive(&listLock);
    Channel_Destroy(&t->channel);
    Release(t->host);
    HeapFree(GetProcessHeap(), 0, t);
}

// Caller holds `lock`. The host ended (or was ended): every board counts as
// closed, and the next open starts another.
void Forget_Host(Running *r) {
    if (running != r) return;
    __atomic_store_n(&running, nullptr, __ATOMIC_RELEASE);
    Release(r);
}

void Host_Gone(Running *r) {
    AcquireSRWLockExclusive(&lock);
    Forget_Host(r);
    ReleaseSRWLockExclusive(&lock);
}

Running *Start_Host(DWORD *error) {
    wchar_t *folder = Module_Path(self);
    if (!folder) {
        *error = GetLastError() ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    *wcsrchr(folder, L'\\') = 0;
    auto *r =
        static_cast<Running *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Running)));
    bool ready = r && Host_Start(&r->host, folder, error) == Started::kReady;
    HeapFree(GetProcessHeap(), 0, folder);
    if (!r) *error = ERROR_NOT_ENOUGH_MEMORY;
    if (!ready) {
        if (r) HeapFree(GetProcessHeap(), 0, r);
        return nullptr;
    }
    r->references = 1;
    return r;
}

enum class Reach { kChannel, kNoHost, kFailed };

// The calling thread's channel to the running host, made (and the host
// started, if `start`) when needed. kFailed: *error says why.
Reach Channel_For_Call(bool start, Thread_Channel **out, DWORD *error) {
    auto *t = static_cast<Thread_Channel *>(TlsGetValue(slot));
    Running *now = __atomic_load_n(&running, __ATOMIC_ACQUIRE);
    *out = nullptr;
    // A host being ended takes no more calls: the slow way waits, on the
    // lock its ender holds, until it is gone.
    if (t && t->host == now && !Host_Ending(&now->host)) {
        *out = t;
        return Reach::kChannel;
    }
    // No host, so no board open: nothing to wait for, not even a start under way.
    if (!t && !now && !start) return Reach::kNoHost;
    AcquireSRWLockExclusive(&lock);
    Reach reach = Reach::kChannel;
    if (t && t->host != running) { // made for a host that has ended
        Drop_Channel(t);
        t = nullptr;
        TlsSetValue(slot, nullptr);
    }
    for (int attempt = 0; attempt < 2 && !t; ++attempt) {
        if (!running && start) __atomic_store_n(&running, Start_Host(error), __ATOMIC_RELEASE);
        if (!running) {
            reach = start ? Reach::kFailed : Reach::kNoHost;
            break;
        }
        t = static_cast<Thread_Channel *>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Thread_Channel)));
        bool hung = false;
        if (t && Channel_Create(&t->channel, kChannelBytes) &&
            Host_Add_Channel(&running->host, &t->channel, &hung)) {
            t->host = running;
            InterlockedIncrement(&running->references);
            AcquireSRWLockExclusive(&listLock);
            t->next = channels;
            if (channels) channels->previous = t;
            channels = t;
            ReleaseSRWLockExclusive(&listLock);
            TlsSetValue(slot, t);
            reach = Reach::kChannel;
            break;
        }
        if (t) {
            Channel_Destroy(&t->channel);
            HeapFree(GetProcessHeap(), 0, t);
        }
        t = nullptr;
        reach = Reach::kFailed;
        // The host could not serve one more thread: the others and their
        // boards go on.
        *error = ERROR_NOT_ENOUGH_MEMORY;
        if (hung) {
            Forget_Host(running);
            *error = ERROR_TIMEOUT;
            break;
        }
        // A host that ended unnoticed: as if none ran, and an open starts another.
        if (WaitForSingleObject(running->host.process, 0) == WAIT_OBJECT_0) {
            Forget_Host(running);
            *error = ERROR_PROCESS_ABORTED;
            reach = start ? Reach::kFailed : Reach::kNoHost;
            if (!start) break;
        } else {
            break;
        }
    }
    ReleaseSRWLockExclusive(&lock);
    *out = t;
    return reach;
}

// The thread's channel to a host that is gone: it goes, and with the last
// one the host's handles.
void Forget_Channel(Thread_Channel *t) {
    Host_Gone(t->host);
    TlsSetValue(slot, nullptr);
    Drop_Channel(t);
}

Request *Begin(Thread_Channel *t, Function f, short boardId) {
    Request *r = t->channel.Req();
    std::memset(r, 0, sizeof *r);
    r->function = f;
    r->boardId = boardId;
    return r;
}

struct Outcome {
    short result;
    int32_t value;
    Thread_Channel *channel; // set when the library answered
};

// The result of a call the bridge could not make, with the reason in the
// thread's last-error value; ERROR_SUCCESS after every call the library
// answered (or that the bridge answered as the library would: not open).
Outcome Failed(short result, DWORD error) {
    SetLastError(error);
    return {result, 0, nullptr};
}

// Makes the call in the host. noHost: the result when no host runs (the
// board operations' "not open"). Device_Open starts a host when none runs,
// and once more if the one it found had ended before taking the call.
template <typename Fill> Outcome Call(Function f, short boardId, short noHost, Fill fill) {
    bool start = f == kDevice_Open;
    DWORD limit = start ? kOpenLimitMs : kCallLimitMs;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Thread_Channel *t;
        DWORD error = ERROR_SUCCESS;
        switch (Channel_For_Call(start, &t, &error)) {
        case Reach::kNoHost:
            return Failed(noHost, ERROR_SUCCESS);
        case Reach::kFailed:
            return Failed(ORVELO_FAILED, error);
        case Reach::kChannel:
            break;
        }
        fill(Begin(t, f, boardId));
        switch (Channel_Exchange(&t->channel, t->host->host.process, limit)) {
        case Exchanged::kAnswered: {
            volatile Reply *reply = t->channel.Rep();
            if (reply->status != kDone) return Failed(ORVELO_FAILED, ERROR_INVALID_DATA);
            SetLastError(ERROR_SUCCESS);
            return {(short)reply->result, reply->value, t};
        }
        case Exchanged::kHung:
            // Forgotten, then ended, under the lock: no other thread starts
            // the next host or makes a channel until this one is gone or its
            // limit has passed, and then they find it forgotten.
            AcquireSRWLockExclusive(&lock);
            Forget_Host(t->host);
            Host_End(&t->host->host);
            ReleaseSRWLockExclusive(&lock);
            Forget_Channel(t);
            return Failed(ORVELO_FAILED, ERROR_TIMEOUT);
        case Exchanged::kLost:
            Forget_Channel(t);
            return Failed(ORVELO_FAILED, ERROR_PROCESS_ABORTED);
        case Exchanged::kNotTaken:
            Forget_Channel(t);
            if (!start) return Failed(noHost, ERROR_SUCCESS);
            break;
        }
    }
    return Failed(ORVELO_FAILED, ERROR_PROCESS_ABORTED);
}

auto No_Arguments = [](Request *) {};

// A thread that ends takes its channel along; its thread in the host ends too.
void Thread_Ends() {
    auto *t = static_cast<Thread_Channel *>(TlsGetValue(slot));
    if (!t) return;
    TlsSetValue(slot, nullptr);
    // Sent to an ended host too, harmlessly.
    Begin(t, kCloseChannel, 0);
    t->channel.Req()->sequence = ++t->channel.sequence;
    if (Post(t->channel.view + kRequestPostOffset)) SetEvent(t->channel.request);
    Drop_Channel(t);
}

// FreeLibrary: the host closes every open board and exits; waited for, up to
// its own deadline, so that no host outlives the DLL that started it and no
// board is left open once FreeLibrary returns.
void Unloading() {
    AcquireSRWLockExclusive(&lock);
    Running *r = running;
    __atomic_store_n(&running, nullptr, __ATOMIC_RELEASE);
    if (r) {
        Request *q = r->host.control.Req();
        std::memset(q, 0, sizeof *q);
        q->function = kQuit;
        q->sequence = ++r->host.control.sequence;
        if (Post(r->host.control.view + kRequestPostOffset)) SetEvent(r->host.control.request);
        WaitForSingleObject(r->host.process, kHostDeadlineMs + 500);
        Host_End(&r->host);
        Release(r);
    }
    while (channels)
        Drop_Channel(channels); // the threads' own, as they will not end with it loaded
    ReleaseSRWLockExclusive(&lock);
    // Also clears the slot in every thread, so that a thread that goes on
    // running keeps no pointer to a channel freed above.
    TlsFree(slot);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        self = instance;
        slot = TlsAlloc();
        return slot != TLS_OUT_OF_INDEXES;
    case DLL_THREAD_DETACH:
        Thread_Ends();
        break;
    case DLL_PROCESS_DETACH:
        // At the program's exit the host sees it go and closes the boards.
        if (!reserved) Unloading();
        break;
    }
    return TRUE;
}

extern "C" {

void ORVELO_CALL Orvelo_Device_Close(short boardId) {
    Call(kDevice_Close, boardId, 0, No_Arguments);
}

short ORVELO_CALL Orvelo_Device_Open(short boardId) {
    return Call(kDevice_Open, boardId, ORVELO_OPEN_NO_DRIVER, No_Arguments).result;
}

short ORVELO_CALL Orvelo_Get_Datas(short boardId, int count, int *data) {
    Outcome o = Call(kGet_Datas, boardId, ORVELO_NOT_OPEN, [&](Request *r) {
        r->args[0] = count;
        if (data) r->flags = kPointerGiven;
    });
    // Only what was asked for, whatever the host says: it is never more than
    // the data area holds. Widened from the 16 bits they crossed as.
    if (o.result == ORVELO_OK && data && count >= 1 && count <= (int)kMaxSamples) {
        const auto *samples = reinterpret_cast<const uint16_t *>(o.channel->channel.Data());
        for (int i = 0; i < count; ++i)
            data[i] = samples[i];
    }
    return o.result;
}

short ORVELO_CALL Orvelo_Get_Status(short boardId, int *status) {
    Outcome o = Call(kGet_Status, boardId, ORVELO_NOT_OPEN, [&](Request *r) {
        if (status) r->flags = kPointerGiven;
    });
    if (o.result == ORVELO_OK && status) *status = o.value;
    return o.result;
}

short ORVELO_CALL Orvelo_Pio_Read(short boardId, unsigned char *value) {
    Outcome o = Call(kPio_Read, boardId, ORVELO_NOT_OPEN, [&](Request *r) {
        if (value) r->flags = kPointerGiven;
    });
    if (o.result == ORVELO_OK && value) *value = (unsigned char)o.value;
    return o.result;
}

short ORVELO_CALL Orvelo_Pio_Write(short boardId, unsigned char value) {
    return Call(kPio_Write, boardId, ORVELO_NOT_OPEN, [&](Request *r) { r->args[0] = value; })
        .result;
}

short ORVELO_CALL Orvelo_Set_Pattern(short boardId, int count, const int *entries, int wordValue,
                                     int nibbleValue) {
    return Call(kSet_Pattern, boardId, ORVELO_NOT_OPEN,
                [&](Request *r) {
                    r->args[0] = count;
                    r->args[1] = wordValue;
                    r->args[2] = nibbleValue;
                    if (!entries) return;
                    r->flags = kPointerGiven;
                    // The library reads the entries only when its tests pass,
                    // so they may lie where nothing can be read. Read safely:
                    // entries that can be read go along as they are; the host
                    // stands in an unreadable pointer for the others.
                    SIZE_T read = 0;
                    if (count >= 1 && count <= (int)kMaxEntries &&
                        ReadProcessMemory(GetCurrentProcess(), entries, r->entries,
                                          (size_t)count * sizeof(int), &read) &&
                        read == (size_t)count * sizeof(int))
                        r->flags |= kEntriesGiven;
                    else
                        std::memset(r->entries, 0, sizeof r->entries);
                })
        .result;
}

short ORVELO_CALL Orvelo_Set_Range(short boardId, unsigned char range) {
    return Call(kSet_Range, boardId, ORVELO_NOT_OPEN, [&](Request *r) { r->args[0] = range; })
        .result;
}

short ORVELO_CALL Orvelo_Single_Sample(short boardId, int channel, int *value) {
    Outcome o = Call(kSingle_Sample, boardId, ORVELO_NOT_OPEN, [&](Request *r) {
        r->args[0] = channel;
        if (value) r->flags = kPointerGiven;
    });
    if (o.result == ORVELO_OK && value) *value = o.value;
    return o.result;
}

short ORVELO_CALL Orvelo_Start_Adc(short boardId, int valueA, int valueB, int valueC, int mode) {
    return Call(kStart_Adc, boardId, ORVELO_NOT_OPEN,
                [&](Request *r) {
                    r->args[0] = valueA;
                    r->args[1] = valueB;
                    r->args[2] = valueC;
                    r->args[3] = mode;
                })
        .result;
}

short ORVELO_CALL Orvelo_Stop_Adc(short boardId) {
    return Call(kStop_Adc, boardId, ORVELO_NOT_OPEN, No_Arguments).result;
}

} // extern "C"
