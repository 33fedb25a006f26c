// Test entry for suites that need a QApplication (run offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/dc_env.h"

int main(int argc, char** argv) {
    // --untrusted-tls: trust only a CA that did not sign the test DC's certificate,
    // before libldap reads its settings, so LDAPS must fail verification.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--untrusted-tls") == 0) {
            try {
                setenv("LDAPTLS_CACERT", tavimor::testing::DcEnv::get().untrusted_ca.c_str(), 1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "--untrusted-tls: %s\n", e.what());
                return 2;
            }
        }
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
