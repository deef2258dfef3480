// A real time stamp authority for the signing tests: `openssl ts -reply` behind a small HTTP
// server (timestamp_authority.py), running until the object goes out of scope.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

class TTestAuthority {
public:
    // folder: its own (made here); config: an `openssl ts` configuration (see
    // WriteAuthorityConfig); options: the server's, for the tests that make it misbehave.
    TTestAuthority(const std::string& folder, const std::string& config, std::vector<std::string> options = {})
        : Folder(folder) {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        std::vector<std::string> args = {"/usr/bin/python3", std::string(BILLPRINT_SOURCE_DIR) +
                                         "/tests/output/sign/timestamp_authority.py", folder, config};
        args.insert(args.end(), options.begin(), options.end());
        Pid = ::fork();
        if (Pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const std::string err = folder + "/authority.err";
            if (!std::freopen(err.c_str(), "w", stderr)) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(folder + "/port") && std::chrono::steady_clock::now() < deadline) {
            int status;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!fs::exists(folder + "/port")) {
            ADD_FAILURE() << "the test authority did not start: " << testsupport::ReadFile(folder + "/authority.err");
            return;
        }
        Port = std::stoi(testsupport::ReadFile(folder + "/port"));
    }
    ~TTestAuthority() {
        if (Pid <= 0) return;
        ::kill(Pid, SIGTERM);
        int status;
        ::waitpid(Pid, &status, 0);
    }
    TTestAuthority(const TTestAuthority&) = delete;
    TTestAuthority& operator=(const TTestAuthority&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/tsa"; }
    // The stamps it gave.
    int Stamps() const {
        const std::string path = Folder + "/stamps";
        return std::filesystem::exists(path) ? std::stoi(testsupport::ReadFile(path)) : 0;
    }

private:
    std::string Folder;
    pid_t Pid = -1;
    int Port = 0;
};

// The shell commands that make, in dir, the authority's key and certificate (tsa.key, tsa.pem:
// for time stamping only) issued by the CA in dir (caName.pem, caName.key), and its `openssl ts`
// configuration ts.cnf.
inline std::string AuthorityFilesScript(const std::string& dir, const std::string& caName) {
    return "cd " + dir + " && printf '[stamp]\\nkeyUsage=critical,digitalSignature\\n"
           "extendedKeyUsage=critical,timeStamping\\n' > tsa-ext.cnf && echo 01 > tsa-serial && "
           "printf '[tsa]\\ndefault_tsa=test\\n[test]\\ndir=" + dir + "\\nserial=$dir/tsa-serial\\ncrypto_device=builtin\\n"
           "signer_cert=$dir/tsa.pem\\ncerts=$dir/" + caName + ".pem\\nsigner_key=$dir/tsa.key\\nsigner_digest=sha256\\n"
           "default_policy=1.3.6.1.4.1.99999.1\\ndigests=sha256\\naccuracy=secs:1\\nordering=no\\ntsa_name=yes\\n"
           "ess_cert_id_chain=no\\ness_cert_id_alg=sha256\\n' > ts.cnf && "
           "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tsa.key -out tsa.csr "
           "-subj '/CN=Test tsa' && "
           "openssl x509 -req -in tsa.csr -CA " + caName + ".pem -CAkey " + caName + ".key -set_serial 3 -days 365 "
           "-out tsa.pem -extfile tsa-ext.cnf -extensions stamp";
}
