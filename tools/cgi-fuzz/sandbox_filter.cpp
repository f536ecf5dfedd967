// SPDX-License-Identifier: MIT
// The system-call filter of a worker or replay, a BPF program written out
// by hand. Calls that would reach past the namespaces are refused with
// EPERM, so that fuzzing goes on; exec and a signal past the worker trap,
// and the trap handler judges them like the libc stand-ins do (a raw
// system call or a pointer that dlsym found passes the stand-ins by) and
// then refuses them. The sanitizers inside this program make raw calls of
// their own (the leak checker traces the process, the symbolizer is a
// program of its own): a call made from this program's code is let
// through, which the handler's code never is.
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hooks.h"
#include "sandbox.h"
#include "shell_words.h"

namespace cgifuzz {
namespace {

uintptr_t g_code_begin = 0;
uintptr_t g_code_end = 0;

int find_code(dl_phdr_info *info, size_t, void *) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
            uintptr_t end = begin + segment.p_memsz;
            g_code_begin = g_code_begin == 0 || begin < g_code_begin ? begin : g_code_begin;
            g_code_end = end > g_code_end ? end : g_code_end;
        }
    }
    return 1; // the program comes first
}

constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr uint32_t kAbsent = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
constexpr uint32_t kTrap = SECCOMP_RET_TRAP;
constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;

constexpr uint32_t low_word(size_t offset) {
    return static_cast<uint32_t>(offset); // x86-64 is little-endian
}
constexpr uint32_t kNr = low_word(offsetof(seccomp_data, nr));
constexpr uint32_t kArch = low_word(offsetof(seccomp_data, arch));
constexpr uint32_t kIpLow = low_word(offsetof(seccomp_data, instruction_pointer));
constexpr uint32_t kIpHigh = kIpLow + 4;
constexpr uint32_t arg_low(int i) {
    return low_word(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(i));
}

// Refused outright: what reaches out of the namespaces or into the kernel
// (mounts, new namespaces, other processes' memory, modules, the clock,
// io_uring, whose operations no filter sees).
const long kRefused[] = {
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_chroot,
    SYS_unshare,
    SYS_setns,
    SYS_open_tree,
    SYS_move_mount,
    SYS_fsopen,
    SYS_fsconfig,
    SYS_fsmount,
    SYS_fspick,
    SYS_mount_setattr,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_kexec_load,
    SYS_kexec_file_load,
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_reboot,
    SYS_swapon,
    SYS_swapoff,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_settimeofday,
    SYS_clock_settime,
    SYS_clock_adjtime,
    SYS_adjtimex,
    SYS_acct,
    SYS_quotactl,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_userfaultfd,
    SYS_iopl,
    SYS_ioperm,
    SYS_open_by_handle_at,
    SYS_name_to_handle_at,
    SYS_lookup_dcookie,
    SYS_syslog,
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
    SYS_pidfd_getfd,
    SYS_kcmp,
    SYS_fanotify_init,
    SYS_vhangup,
};

// What a request calls most, let through first: the filter runs at every
// system call.
const long kFrequent[] = {
    SYS_write,         SYS_read,  SYS_openat,         SYS_close,  SYS_socket,
    SYS_setsockopt,    SYS_dup2,  SYS_rt_sigprocmask, SYS_getpid, SYS_rt_sigtimedwait,
    SYS_rt_sigpending, SYS_futex, SYS_mmap,           SYS_munmap, SYS_newfstatat,
    SYS_lseek};

// The calls that name a process to signal (or to get a handle on), by
// their first argument.
const long kSignalling[] = {
    SYS_kill, SYS_tkill, SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo, SYS_pidfd_open};

constexpr uint32_t kNewSpaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;

class Program {
  public:
    void load(uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    void jump(uint16_t op, uint32_t k, uint8_t yes, uint8_t no) {
        code_.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, k, yes, no));
    }
    // if nr == number: return action.
    void on(long number, uint32_t action) {
        jump(BPF_JEQ, static_cast<uint32_t>(number), 0, 1);
        ret(action);
    }
    // if nr == number: the block, which ends in a return.
    void on_block(long number, const std::vector<sock_filter> &block) {
        jump(BPF_JEQ, static_cast<uint32_t>(number), 0, static_cast<uint8_t>(block.size()));
        code_.insert(code_.end(), block.begin(), block.end());
    }
    std::vector<sock_filter> &code() { return code_; }

  private:
    std::vector<sock_filter> code_;
};

// A signal is for the worker when it names a process of the worker's pid
// namespace other than its first (which stands outside the worker), or,
// without namespaces, any process but the worker's group, its parent and
// every process.
std::vector<sock_filter> pid_check(bool namespaces) {
    Program block;
    block.load(arg_low(0));
    block.jump(BPF_JGE, 0x80000000u, 3, 0); // negative: a process group or every process
    block.jump(BPF_JEQ, 0, 2, 0);           // the caller's group
    block.jump(BPF_JEQ, namespaces ? 1u : static_cast<uint32_t>(getppid()), 1, 0);
    block.ret(kAllow);
    block.ret(kTrap);
    return block.code();
}

std::vector<sock_filter> arg_test(int arg, uint16_t op, uint32_t k, uint32_t when, uint32_t other) {
    Program block;
    block.load(arg_low(arg));
    block.jump(op, k, 0, 1);
    block.ret(when);
    block.ret(other);
    return block.code();
}

std::vector<sock_filter> build_filter(bool namespaces) {
    Program p;
    p.load(kArch);
    p.jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0);
    p.ret(kRefuse);
    // This program's own raw calls.
    if (g_code_begin != 0 && (g_code_begin >> 32) == ((g_code_end - 1) >> 32)) {
        p.load(kIpHigh);
        p.jump(BPF_JEQ, static_cast<uint32_t>(g_code_begin >> 32), 0, 4);
        p.load(kIpLow);
        p.jump(BPF_JGE, static_cast<uint32_t>(g_code_begin), 0, 2);
        p.jump(BPF_JGE, static_cast<uint32_t>(g_code_end), 1, 0);
        p.ret(kAllow);
    }
    p.load(kNr);
    p.jump(BPF_JGE, __X32_SYSCALL_BIT, 0, 1);
    p.ret(kRefuse);
    for (long number : kFrequent) {
        p.on(number, kAllow);
    }
    p.on(SYS_execve, kTrap);
    p.on(SYS_execveat, kTrap);
    for (long number : kSignalling) {
        p.on_block(number, pid_check(namespaces));
    }
    // New namespaces through clone; clone3's flags lie in memory that no
    // filter reads, and libc falls back on clone when it is missing.
    p.on_block(SYS_clone, arg_test(0, BPF_JSET, kNewSpaces, kRefuse, kAllow));
    p.on(SYS_clone3, kAbsent);
    // The trap handler stays in place; no text is pushed into a terminal.
    p.on_block(SYS_rt_sigaction, arg_test(0, BPF_JEQ, SIGSYS, kRefuse, kAllow));
    p.on_block(SYS_ioctl, arg_test(1, BPF_JEQ, TIOCSTI, kRefuse, kAllow));
    for (long number : kRefused) {
        p.on(number, kRefuse);
    }
    p.ret(kAllow);
    return p.code();
}

std::string argv_words(char *const *argv) {
    std::string text;
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr && i < 64; ++i) {
        text += (i == 0 ? "" : " ") + quoted(argv[i]);
    }
    return text;
}

const char *whom(long pid, bool namespaces) {
    if (pid == 0) {
        return "the worker's process group";
    }
    if (pid == -1) {
        return "every process it may signal";
    }
    if (pid < 0) {
        return "a process group";
    }
    return namespaces || pid == getppid() ? "the worker's parent" : "a process outside the worker";
}

bool g_namespaces = false;

void on_trapped(int, siginfo_t *info, void *context) {
    greg_t *regs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
    int saved = errno;
    long nr = info->si_syscall;
    bool armed = g_armed || g_in_handler;
    if (armed && (nr == SYS_execve || nr == SYS_execveat)) {
        auto *path =
            reinterpret_cast<const char *>(nr == SYS_execve ? regs[REG_RDI] : regs[REG_RSI]);
        auto *argv =
            reinterpret_cast<char *const *>(nr == SYS_execve ? regs[REG_RSI] : regs[REG_RDX]);
        if (exec_runs_word(path != nullptr && path[0] != '\0' ? path : nullptr, argv, kPlanted)) {
            report_finding("command-injection", field_holding(kPlanted),
                           std::string(nr == SYS_execve ? "execve" : "execveat") + " of " +
                               argv_words(argv) + " would run the planted word " +
                               std::string(kPlanted));
        }
    } else if (armed && nr != SYS_pidfd_open) {
        long pid = static_cast<int>(regs[REG_RDI]);
        bool to_thread = nr == SYS_tgkill || nr == SYS_rt_tgsigqueueinfo;
        long sig = to_thread ? regs[REG_RDX] : regs[REG_RSI];
        if (sig != 0) {
            const char *name = sigabbrev_np(static_cast<int>(sig));
            report_finding("stray-signal", "",
                           "signal " + std::string(name != nullptr ? name : "?") + " to pid " +
                               std::to_string(pid) + ", " + whom(pid, g_namespaces) + ": refused");
        }
    }
    regs[REG_RAX] = -EPERM;
    errno = saved;
}

} // namespace

bool lock_sandbox(std::string &why) {
#if defined(__x86_64__)
    g_namespaces = inside_sandbox();
    dl_iterate_phdr(find_code, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_trapped;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    std::vector<sock_filter> code = build_filter(g_namespaces);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (sigaction(SIGSYS, &action, nullptr) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        why = std::string("no system-call filter: ") + std::strerror(errno);
        return false;
    }
    return true;
#else
    why = "no system-call filter for this architecture";
    return false;
#endif
}

} // namespace cgifuzz
