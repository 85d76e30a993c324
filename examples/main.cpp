// A tiny application of ccal, built against the installed package.
#include <cstdio>

#include <ccal/ccal.h>

int main() {
    std::printf("ccal %s\n", cfCcalVersion());
    return 0;
}
