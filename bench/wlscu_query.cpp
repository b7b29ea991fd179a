// wlscu-query AE PORT: one WLSCU::query against localhost with the identifier
// the worklist window sends; the benchmark's counterpart of findscu -W.
#include "tests/support/test_support.h"
#include "vcs/wlscu.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "Usage: wlscu-query CALLED_AE PORT\n";
        return 2;
    }
    DcmDataset identifier = testsupport::worklistIdentifier();
    OFCondition cond = WLSCU::query(&identifier, "BENCH", argv[1], "localhost", std::atoi(argv[2]));
    return cond.good() && !worklistItems.empty() ? 0 : 1;
}
