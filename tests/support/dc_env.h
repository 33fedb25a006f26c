#pragma once
// The test domain controller's connection settings. Taken from the DC_*
// environment variables when DC_HOST is set (source DIR/dc.env by hand), else
// from the dc.env file that scripts/dc.sh wrote into its folder, named by
// TAVIMOR_DC_ENV (ctest sets it; see tests/CMakeLists.txt).
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace tavimor::testing {

struct DcEnv {
    std::string host, basedn, admin, password, ca, untrusted_ca;
    std::string user_password;  // the password of the seeded users
    std::string dir;            // the DC's folder (that of its dc.env)

    // The DC's certificate, key and CA: server.pem, server.key, ca.pem.
    std::string tls_dir() const { return dir + "/tls"; }
    // Kerberos: the krb5.conf naming the test KDC, and the admin's ticket cache.
    std::string krb5_config() const { return dir + "/krb5.conf"; }
    std::string krb5_ccache() const { return "FILE:" + dir + "/krb5cc"; }

    static const DcEnv& get() {
        static const DcEnv env = load();
        return env;
    }

    // The `export NAME='value'` lines of a dc.env file.
    static std::map<std::string, std::string> read_env_file(const std::string& path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot read the test domain controller's settings in " + path);
        std::map<std::string, std::string> values;
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("export ", 0) != 0) continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
                value = value.substr(1, value.size() - 2);
            values[line.substr(7, eq - 7)] = value;
        }
        return values;
    }

private:
    static DcEnv load() {
        std::map<std::string, std::string> values;
        std::string source;
        if (const char* host = std::getenv("DC_HOST"); host && *host) {
            for (const char* name : {"DC_HOST", "DC_BASEDN", "DC_ADMIN", "DC_PASSWORD", "DC_CA", "DC_UNTRUSTED_CA",
                                     "DC_USER_PASSWORD", "DC_DIR"})
                if (const char* v = std::getenv(name)) values[name] = v;
            source = "the environment";
        } else if (const char* file = std::getenv("TAVIMOR_DC_ENV"); file && *file) {
            values = read_env_file(file);
            source = file;
            const std::string path = file;
            const size_t slash = path.rfind('/');
            values["DC_DIR"] = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        } else {
            throw std::runtime_error(
                "no test domain controller: run the tests with ctest (which starts one), or set TAVIMOR_DC_ENV "
                "to the dc.env file of one started by scripts/dc.sh, or source that file");
        }
        auto need = [&](const char* name) {
            auto it = values.find(name);
            if (it == values.end() || it->second.empty())
                throw std::runtime_error(std::string(name) + " is missing in " + source);
            return it->second;
        };
        DcEnv env{need("DC_HOST"),
                  need("DC_BASEDN"),
                  need("DC_ADMIN"),
                  need("DC_PASSWORD"),
                  need("DC_CA"),
                  need("DC_UNTRUSTED_CA"),
                  {},
                  need("DC_DIR")};
        if (auto it = values.find("DC_USER_PASSWORD"); it != values.end()) env.user_password = it->second;
        return env;
    }
};

}  // namespace tavimor::testing
