/*
 * Posts request texts to a fresh service in each test and returns what it put on its outbound
 * ring, as texts or parsed JSON, checking at teardown that the results handed out came back.
 */
#include "service_fixture.h"

#include <json/reader.h>

namespace service_testing {

std::vector<std::string> Drain(kemService* service) {
    std::vector<std::string> texts;
    char* text = nullptr;
    while (service->PopOutMsg(&text)) {
        texts.emplace_back(text);
        // PopOutMsg hands over a new[] array, freed here after the copy.
        delete[] text;
    }
    return texts;
}

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader reader;
    if (!reader.parse(text, v, false)) {
        return Json::Value();
    }
    return v;
}

void ServiceFixture::SetUp() {
    service_.reset(new kemOffLineFileService);
    service_stub::Reset();  // forgets the initialisation the service made
}

void ServiceFixture::TearDown() {
    // The service goes first, so that what its destructor releases is still counted.
    service_.reset();
    EXPECT_EQ(0, service_stub::Outstanding()) << "results handed out and never released";
    service_stub::Reset();
}

std::vector<std::string> ServiceFixture::Handle(const std::string& request) {
    service_->HandleMessage(request.c_str());
    return Drain(service_.get());
}

Json::Value ServiceFixture::Reply(const std::string& request) {
    std::vector<std::string> texts = Handle(request);
    EXPECT_EQ(1u, texts.size()) << request;
    return texts.empty() ? Json::Value() : Parse(texts[0]);
}

}  // namespace service_testing
