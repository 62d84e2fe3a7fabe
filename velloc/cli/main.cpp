/*
 * Hands the command line to runDriver with default rewrite options.
 */
#include "Velloc.h"

int main(int argc, char** argv) {
    return velloc::runDriver(argc, const_cast<const char**>(argv));
}
