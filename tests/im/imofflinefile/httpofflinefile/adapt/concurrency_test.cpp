// The adapters keep no state: several threads may build and read at once
// (run under the thread sanitizer as well).

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"

namespace {

// Four threads each do 200 rounds of one parse and one build, 800 of each in all. Data leaking
// between calls would show up as a wrong name or password.
TEST(Adapters, RunOnSeveralThreadsAtOnce) {
    const std::string listing =
        "{\"totalCount\":1,\"folders\":[{\"id\":5,\"name\":\"a\",\"path\":[{\"id\":1,\"name\":\"r\"}]}],"
        "\"files\":[{\"id\":6,\"name\":\"f\",\"isShare\":true}]}";
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is by reference,
        // which holds since the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // A copy per round, because the reply record takes a writable pointer and the
                // threads must not share one buffer.
                std::string text = listing;
                stHttpBody reply = {&text[0], static_cast<uint32_t>(text.size())};
                int32_t total = 0;
                uint32_t offset = 0;
                int32_t limit = 0;
                std::list<FolderEntry> folders;
                std::list<FileEntry> files;
                // The order matters: the result and sizes are checked before folders.front(),
                // which needs a non-empty list.
                if (parseDirectoryInfoadapt(&reply, &total, &offset, &limit, &folders, &files) != 0 ||
                    folders.size() != 1 || files.size() != 1 || strcmp(folders.front().path.front().name, "r") != 0) {
                    ++failures;
                }
                // The strings in the lists belong to the caller, including the names on a folder's
                // path.
                for (FolderEntry& f : folders) {
                    free(f.name);
                    free(f.mender);
                    free(f.menderName);
                    for (FolderEntry& p : f.path) {
                        free(p.name);
                    }
                }
                for (FileEntry& f : files) {
                    free(f.name);
                    free(f.md5);
                    free(f.mender);
                    free(f.menderName);
                }

                // Differs for each thread and round, as i stays below 1000: thread 2, round 15
                // gives "pw2015". A body mixed up between threads fails the search below.
                const std::string password = "pw" + std::to_string(t * 1000 + i);
                stLoginInfoV2 login = {const_cast<char*>("dovrix"), const_cast<char*>("u"),
                                       const_cast<char*>(password.c_str()), nullptr};
                stHttpBody body = {nullptr, 0};
                if (genLoginInfoV2adapt(&login, &body) != 0 ||
                    std::string(body.pcbody).find("\"password\" : \"" + password + "\"") == std::string::npos) {
                    ++failures;
                }
                free(body.pcbody);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
}

}  // namespace
