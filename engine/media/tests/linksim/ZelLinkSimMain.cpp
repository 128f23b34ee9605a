// The link simulator's driver: runs the scenario set (or the named ones),
// writes CSV, JSON and PNG per scenario, and checks each run against the
// stored baseline. Exit status 1 when a regression gate fails.
//
//   zel_linksim [--out DIR] [--seed N] [--baseline FILE] [--write-baseline FILE]
//               [--no-plot] [--capacity-trace FILE] [scenario...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ZelLinkSim.h"
#include "ZelRateShaperSettings.h"
#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"

using namespace zellinksim;

// Parses the options, initialises the three engine modules the simulator needs, then takes each
// chosen scenario through simulation, output files, printed summary and baseline comparison. One
// seed serves the whole invocation, so scenarios run under equal conditions. A result flows from
// Run into WriteOutputs and Metrics, and the metrics map feeds both the new baseline file and the
// check against the old one. Setup problems such as an unknown option, an unknown scenario or an
// unreadable input return 2 at once, while output failures and regressions are counted so that the
// remaining scenarios still run.
int main(int argc, char **argv)
{
    std::string out = ".", baselinePath, writeBaseline, trace;
    uint32_t seed = 1;
    bool plot = true;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Options with a value match only when another argument follows. A trailing "--out"
        // therefore falls through to the "--" test below and is reported as unknown, with status
        // 2.
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--seed" && i + 1 < argc)
            seed = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else if (a == "--baseline" && i + 1 < argc)
            baselinePath = argv[++i];
        else if (a == "--write-baseline" && i + 1 < argc)
            writeBaseline = argv[++i];
        else if (a == "--capacity-trace" && i + 1 < argc)
            trace = argv[++i];
        else if (a == "--no-plot")
            plot = false;
        else if (a.rfind("--", 0) == 0)
        {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
        else
            names.push_back(a);
    }
    if (!ZelRtpMediaInitialize() || !ZelRateTrackerInitialize() || !ZelRateShaperInitialize())
        return 2;
    std::vector<Scenario> all = Scenarios();
    std::vector<Scenario> chosen;
    if (names.empty())
        chosen = all;
    // Named scenarios run in command-line order, and a name given twice runs twice. With no names
    // this loop does nothing and the full set copied above stands.
    for (const std::string &n : names)
    {
        const Scenario *s = FindScenario(all, n);
        if (!s)
        {
            fprintf(stderr, "unknown scenario %s\n", n.c_str());
            return 2;
        }
        chosen.push_back(*s);
    }
    std::map<std::string, std::map<std::string, double>> baseline;
    // The old baseline is read before the new one is opened, because opening for writing truncates
    // the file. The same path can thus serve both options.
    if (!baselinePath.empty() && !ReadBaseline(baselinePath, &baseline))
    {
        fprintf(stderr, "cannot read baseline %s\n", baselinePath.c_str());
        return 2;
    }
    std::ofstream baselineOut;
    if (!writeBaseline.empty())
    {
        baselineOut.open(writeBaseline);
        baselineOut << "# The link simulator's baseline (seed " << seed << "): scenario, metric, value.\n"
                    << "# Regression gates compare every run with it; gate.* lines record whether each sanity\n"
                    << "# gate passed (1) or is a known miss of the algorithm (0). Written by zel_linksim\n"
                    << "# --write-baseline after a deliberate change of behaviour.\n";
    }
    int failures = 0;
    for (Scenario &s : chosen)
    {
        // A trace replaces the forward link's capacity schedule in every chosen scenario; the
        // reverse link keeps its own.
        if (!trace.empty() && !ReadCapacityTrace(trace, &s.forward.capacity))
        {
            fprintf(stderr, "cannot read capacity trace %s\n", trace.c_str());
            return 2;
        }
        Result r = Run(s, seed);
        if (!WriteOutputs(out, s, seed, r, plot))
        {
            fprintf(stderr, "%s: cannot write outputs to %s\n", s.name.c_str(), out.c_str());
            failures++;
        }
        const Summary &m = r.summary;
        printf("%-20s util %.3f  p95 %.1f ms  p99 %.1f ms  loss %.4f  cv %.3f  cpu %.3f s\n", s.name.c_str(),
               m.utilisation, m.p95, m.p99, m.lossFraction, m.cv, m.cpuSeconds);
        // A missed sanity gate is printed but does not add to failures, so it leaves the exit
        // status alone.
        for (const Gate &g : m.sanity)
            printf("  sanity %-28s %8.3f (limit %.3f) %s\n", g.name.c_str(), g.value, g.limit,
                   g.pass ? "pass" : "MISS");
        std::map<std::string, double> metrics = Metrics(r);
        if (baselineOut.is_open())
            for (const auto &kv : metrics)
                baselineOut << s.name << " " << kv.first << " " << kv.second << "\n";
        // A scenario without an entry in the baseline is not compared and cannot fail here, which
        // lets a new scenario run before its values are stored.
        auto b = baseline.find(s.name);
        if (b != baseline.end())
            for (const std::string &f : CompareWithBaseline(s.name, metrics, b->second))
            {
                printf("  REGRESSION %s\n", f.c_str());
                failures++;
            }
    }
    // The modules are shut down in the reverse of the order in which they were initialised.
    ZelRateShaperUninitialize();
    ZelRateTrackerUninitialize();
    ZelRtpMediaUninitialize();
    return failures ? 1 : 0;
}
