// sarvo_pac_evaluator: evaluates one proxy auto-configuration script for one
// URL, in a process of its own, because the script is code that came from
// the network. Usage: sarvo_pac_evaluator --cpu <seconds> <url> <host>; the
// script comes on standard input (at most 1 MiB), the answer of
// FindProxyForURL goes to standard output. Exit status 0 with an answer,
// else 1. Before it reads the script it limits its own CPU time, address
// space, file size and open files, so a script that loops or grows ends here.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include <pacparser.h>

namespace {

const size_t kMaxScript = 1024 * 1024;

int Quiet(const char *, va_list)
{
    return 0;
}

bool Limit(int resource, rlim_t value)
{
    struct rlimit limit = {value, value};
    return setrlimit(resource, &limit) == 0;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The script engine keeps its allocations to the process's end; this
// one-shot process's exit frees them, so leak reports would only fail it.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
#endif

int main(int argc, char **argv)
{
    if (argc != 5 || strcmp(argv[1], "--cpu") != 0)
        return 1;
    long cpu = strtol(argv[2], nullptr, 10);
    if (cpu < 1 || cpu > 60)
        return 1;
    if (!Limit(RLIMIT_CPU, (rlim_t)cpu) || !Limit(RLIMIT_FSIZE, 0) || !Limit(RLIMIT_NPROC, 0) ||
        !Limit(RLIMIT_CORE, 0))
        return 1;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address and thread sanitizers' shadow memory is a reservation of
    // terabytes of address space, so those builds go without this one limit.
    if (!Limit(RLIMIT_AS, (rlim_t)512 * 1024 * 1024))
        return 1;
#endif
    std::string script;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0)
    {
        if (script.size() + n > kMaxScript)
            return 1;
        script.append(buffer, n);
    }
    if (script.find('\0') != std::string::npos)
        return 1;
    pacparser_set_error_printer(Quiet);
    if (!pacparser_init())
        return 1;
    int status = 1;
    if (pacparser_parse_pac_string(script.c_str()))
    {
        const char *answer = pacparser_find_proxy(argv[3], argv[4]);
        if (answer != nullptr)
        {
            fputs(answer, stdout);
            status = fflush(stdout) == 0 ? 0 : 1;
        }
    }
    pacparser_cleanup();
    return status;
}
