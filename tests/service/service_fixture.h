// What the service tests share: a service object over the recording
// stand-in of the exports, and helpers that post texts and collect replies.
#ifndef KEM_TESTS_SERVICE_SERVICE_FIXTURE_H
#define KEM_TESTS_SERVICE_SERVICE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "service/kemservice.h"
#include "stub_exports.h"

namespace service_testing {

// Every text on the service's outbound ring, oldest first.
std::vector<std::string> Drain(kemService* service);
// The parsed form of a reply text (null when it is not JSON).
Json::Value Parse(const std::string& text);

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Handles one request text and returns every text it put out.
    std::vector<std::string> Handle(const std::string& request);
    // The one reply to a request, parsed; fails the test unless exactly one.
    Json::Value Reply(const std::string& request);

    std::unique_ptr<kemOffLineFileService> service_;
};

}  // namespace service_testing

#endif  // KEM_TESTS_SERVICE_SERVICE_FIXTURE_H
