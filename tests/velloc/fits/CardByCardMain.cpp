// velloc rewriting card by card: the reference build of the byte-for-byte
// comparison.
#include "Velloc.h"

int main(int argc, char** argv) {
    velloc::FitsRewriteOptions options;
    options.cardByCard = true;
    return velloc::runDriver(argc, const_cast<const char**>(argv), options);
}
