// Test entry for suites that need a QApplication (run offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/gui_fixture.h"

int main(int argc, char** argv) {
    // --untrusted-tls: the program's settings name a CA that did not sign the
    // test DC's certificate, so TLS must fail verification.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--untrusted-tls") == 0) tavimor::testing::untrusted_tls() = true;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
