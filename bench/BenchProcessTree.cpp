/*
 * Reads Linux /proc to measure a process together with all its descendants. Tree reads every
 * process's stat to map parents to children and walks that map breadth-first from the root.
 * CpuSeconds then sums stat tick counters, and PssKiB sums the Pss line of smaps_rollup, over that
 * list. A process that vanishes mid-scan adds nothing.
 */
#include "BenchProcessTree.h"

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchProcessTree {

namespace {
// The fields of /proc/<pid>/stat after the command name.
std::vector<std::string> StatFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may hold spaces or ')', so the last ')' marks its
    // end; close + 2 skips it and the space after, leaving the state as fields[0] and the parent
    // pid as fields[1].
    const std::size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(close + 2));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::vector<pid_t> Tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR *proc = opendir("/proc")) {
        while (dirent *entry = readdir(proc)) {
            // Non-numeric entries give 0 from atoi and are skipped.
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            const std::vector<std::string> fields = StatFields(pid);
            if (fields.size() > 1)
                children.emplace(static_cast<pid_t>(std::stol(fields[1])), pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    // tree grows while it is walked, so each child found is visited in turn; indexing rather than
    // iterators stays valid across push_back.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto range = children.equal_range(tree[i]);
        for (auto it = range.first; it != range.second; ++it)
            tree.push_back(it->second);
    }
    return tree;
}
} // namespace

double CpuSeconds(pid_t root) {
    // Example: 250 ticks in all at 100 ticks per second give 2.5 seconds.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t pid : Tree(root)) {
        const std::vector<std::string> fields = StatFields(pid);
        if (fields.size() > 14) // utime, stime, cutime, cstime are fields 14..17 of the whole line
            total += static_cast<double>(std::stol(fields[11]) + std::stol(fields[12]) + std::stol(fields[13]) +
                                         std::stol(fields[14])) /
                     tick;
    }
    return total;
}

long PssKiB(pid_t root) {
    long total = 0;
    for (pid_t pid : Tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        // Lines read "Key: value kB"; only the exact key "Pss:" is taken, and every other line is
        // skipped whole so its value is never read as a key.
        for (std::string key; rollup >> key;) {
            if (key == "Pss:") {
                long kib = 0;
                rollup >> kib;
                total += kib;
                break;
            }
            rollup.ignore(1 << 16, '\n');
        }
    }
    return total;
}

} // namespace BenchProcessTree
