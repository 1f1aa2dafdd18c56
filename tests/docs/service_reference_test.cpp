// docs/service.md against the service itself, so that the two cannot drift.
//
// The reference marks its machine-read parts with HTML comments:
//   <!-- commands -->   the table  | id | `description` | ... | reply kind |
//   <!-- param N -->    the table  | `member` | JSON type | yes/no ... | ...
//                       (or the line "Reads no member.")
//   <!-- reply N -->    the line   Reply "param": `a`, `b`.   (or "none.")
// Members are dotted paths; "[]" names the items of an array.
//
// Every command is run with a request built from its table (each member
// present, of its documented type) against the recording stand-in of the
// exports, through the service's own handler table:
//  - it calls the documented function once and answers its kind of reply,
//    with "description", "rsp" and the documented "param" members;
//  - it reads no member the table does not list (the JSON library adds a
//    member it is asked for as null, so a read of an absent member shows);
//  - leaving out a member documented as required gets the error reply, and
//    leaving out an optional one does not, while the command still reads it
//    (the member comes back as null, or the call's arguments change).
// Ids the table does not list get no reply.

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "service_fixture.h"

// The seam kemOffLineFileService opens to this test.
struct kemServiceTableAccess {
    using Handler = kemOffLineFileService::Handler;
    static Handler HandlerOf(uint32_t id) { return id < 35 ? kemOffLineFileService::kHandlers[id] : nullptr; }
};

namespace {

using service_testing::Drain;
using service_testing::Parse;

// ---------------------------------------------------------------------------
// The reference as read from docs/service.md
// ---------------------------------------------------------------------------

struct Member {
    std::string path;  // e.g. "pst_login_info.https_ser_list.server_url[].pc_url"
    std::string type;  // number, boolean, text, object, array
    bool required = false;
};

struct Command {
    uint32_t id = 0;
    std::string description;
    std::string kind;  // plain, with param, inline
    bool hasParams = false;
    std::vector<Member> members;
    bool hasReply = false;
    std::vector<std::string> replyMembers;
};

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string inner = Trim(row);
    if (inner.size() < 2 || inner.front() != '|' || inner.back() != '|') {
        return cells;
    }
    inner = inner.substr(1, inner.size() - 2);
    std::stringstream in(inner);
    std::string cell;
    while (std::getline(in, cell, '|')) {
        cells.push_back(Trim(cell));
    }
    return cells;
}

std::string Unquoted(const std::string& cell) {
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
        return cell.substr(1, cell.size() - 2);
    }
    return cell;
}

std::vector<std::string> Backticked(const std::string& line) {
    std::vector<std::string> names;
    static const std::regex kName("`([^`]+)`");
    for (std::sregex_iterator it(line.begin(), line.end(), kName), end; it != end; ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// Rows of the table that starts at line `at` (its header and separator
// skipped), up to the first line that is not a table row.
std::vector<std::vector<std::string>> TableAt(const std::vector<std::string>& lines, size_t at) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = at + 2; i < lines.size(); ++i) {
        std::vector<std::string> cells = Cells(lines[i]);
        if (cells.empty()) {
            break;
        }
        rows.push_back(cells);
    }
    return rows;
}

// The next non-empty line after `at`.
size_t NextLine(const std::vector<std::string>& lines, size_t at) {
    size_t i = at + 1;
    while (i < lines.size() && Trim(lines[i]).empty()) {
        ++i;
    }
    return i;
}

struct Reference {
    std::map<uint32_t, Command> commands;
    std::vector<std::string> problems;  // what could not be read
};

Reference ReadReference(const std::string& path) {
    Reference ref;
    std::ifstream in(path);
    if (!in) {
        ref.problems.push_back("cannot open " + path);
        return ref;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    static const std::regex kParam(R"(<!-- param (\d+) -->)");
    static const std::regex kReply(R"(<!-- reply (\d+) -->)");
    bool sawTable = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        const std::string& line = lines[i];
        if (Trim(line) == "<!-- commands -->") {
            sawTable = true;
            size_t at = NextLine(lines, i);
            for (const auto& cells : TableAt(lines, at)) {
                if (cells.size() != 4) {
                    ref.problems.push_back("a command row without four cells: " + cells[0]);
                    continue;
                }
                Command c;
                c.id = static_cast<uint32_t>(std::stoul(cells[0]));
                c.description = Unquoted(cells[1]);
                c.kind = cells[3];
                if (ref.commands.count(c.id) != 0) {
                    ref.problems.push_back("command " + cells[0] + " listed twice");
                }
                ref.commands[c.id] = c;
            }
        } else if (std::regex_search(line, m, kParam)) {
            Command& c = ref.commands[static_cast<uint32_t>(std::stoul(m[1]))];
            c.hasParams = true;
            size_t at = NextLine(lines, i);
            if (at < lines.size() && Trim(lines[at]) == "Reads no member.") {
                continue;
            }
            for (const auto& cells : TableAt(lines, at)) {
                if (cells.size() != 5) {
                    ref.problems.push_back("command " + m[1].str() + ": a member row without five cells");
                    continue;
                }
                Member member;
                member.path = Unquoted(cells[0]);
                member.type = cells[1];
                member.required = cells[2].rfind("yes", 0) == 0;
                if (!member.required && cells[2].rfind("no", 0) != 0) {
                    ref.problems.push_back("command " + m[1].str() + ", " + member.path + ": required is '" +
                                           cells[2] + "'");
                }
                c.members.push_back(member);
            }
            if (c.members.empty()) {
                ref.problems.push_back("command " + m[1].str() + ": no member table after its marker");
            }
        } else if (std::regex_search(line, m, kReply)) {
            Command& c = ref.commands[static_cast<uint32_t>(std::stoul(m[1]))];
            c.hasReply = true;
            size_t at = NextLine(lines, i);
            const std::string text = at < lines.size() ? lines[at] : "";
            if (text.rfind("Reply \"param\": ", 0) != 0) {
                ref.problems.push_back("command " + m[1].str() + ": no 'Reply \"param\": ' line after its marker");
            }
            c.replyMembers = Backticked(text);
        }
    }
    if (!sawTable) {
        ref.problems.push_back("no <!-- commands --> table");
    }
    return ref;
}

const Reference& Doc() {
    static const Reference* ref = new Reference(ReadReference(KEM_SERVICE_REFERENCE));
    return *ref;
}

// ---------------------------------------------------------------------------
// Requests built from the reference
// ---------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '.')) {
        parts.push_back(part);
    }
    return parts;
}

// The value at a member's path, made on the way (an array gets its one
// item); `leaf` is what the member itself gets.
void Put(Json::Value* param, const std::string& path, const Json::Value& leaf) {
    Json::Value* at = param;
    const std::vector<std::string> parts = Split(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::string name = parts[i];
        const bool item = name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0;
        if (item) {
            name.resize(name.size() - 2);
            Json::Value& array = (*at)[name];
            if (!array.isArray()) {
                array = Json::Value(Json::arrayValue);
            }
            if (array.empty()) {
                array.append(last ? leaf : Json::Value(Json::objectValue));
            }
            at = &array[0];
            if (last) {
                *at = leaf;
            }
        } else if (last) {
            Json::Value& member = (*at)[name];
            // A container may already hold what its members put there.
            if (!((leaf.isObject() && member.isObject()) || (leaf.isArray() && member.isArray()))) {
                member = leaf;
            }
        } else {
            at = &(*at)[name];
        }
    }
}

Json::Value Sample(const std::string& type) {
    if (type == "number") return Json::Value(1u);
    if (type == "boolean") return Json::Value(true);
    if (type == "text") return Json::Value("t");
    if (type == "object") return Json::Value(Json::objectValue);
    if (type == "array") return Json::Value(Json::arrayValue);
    ADD_FAILURE() << "unknown JSON type '" << type << "'";
    return Json::Value();
}

Json::Value FullParam(const Command& c) {
    Json::Value param(Json::objectValue);
    for (const Member& m : c.members) {
        Put(&param, m.path, Sample(m.type));
    }
    return param;
}

// The value the path names, or NULL when it is not there.
Json::Value* Find(Json::Value* param, const std::string& path) {
    Json::Value* at = param;
    for (std::string name : Split(path)) {
        const bool item = name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0;
        if (item) {
            name.resize(name.size() - 2);
        }
        if (!at->isObject() || !at->isMember(name)) {
            return nullptr;
        }
        at = &(*at)[name];
        if (item) {
            if (!at->isArray() || at->empty()) {
                return nullptr;
            }
            at = &(*at)[0];
        }
    }
    return at;
}

void Remove(Json::Value* param, const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
    Json::Value* parent = dot == std::string::npos ? param : Find(param, path.substr(0, dot));
    ASSERT_NE(nullptr, parent) << path;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        name.resize(name.size() - 2);
        (*parent)[name] = Json::Value(Json::arrayValue);  // the array without its item
    } else {
        parent->removeMember(name);
    }
}

// Paths of members that are null: members the handler asked for that the
// request did not hold.
void NullMembers(const Json::Value& v, const std::string& prefix, std::vector<std::string>* out) {
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            const std::string path = prefix.empty() ? name : prefix + "." + name;
            if (v[name].isNull()) {
                out->push_back(path);
            } else {
                NullMembers(v[name], path, out);
            }
        }
    } else if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            NullMembers(v[i], prefix + "[]", out);
        }
    }
}

// ---------------------------------------------------------------------------
// Running one command through the handler table
// ---------------------------------------------------------------------------

struct Outcome {
    bool threw = false;
    std::string what;
    Json::Value request;  // as the handler left it
    std::vector<std::string> texts;
    std::vector<service_stub::Call> calls;
};

class ServiceReferenceTest : public service_testing::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        service_stub::SetOutputs(service_stub::FullOutputs(3, 2));
    }

    Outcome RunCommand(uint32_t id, const Json::Value& param) {
        Outcome run;
        run.request = Json::Value(Json::objectValue);
        run.request["cmd"] = id;
        run.request["sno"] = 5;
        run.request["param"] = param;
        service_stub::Reset();
        service_stub::SetOutputs(service_stub::FullOutputs(3, 2));
        kemServiceTableAccess::Handler handler = kemServiceTableAccess::HandlerOf(id);
        if (handler == nullptr) {
            ADD_FAILURE() << "command " << id << " has no handler";
            return run;
        }
        try {
            (service_.get()->*handler)(run.request);
        } catch (const std::exception& e) {
            run.threw = true;
            run.what = e.what();
        }
        run.texts = Drain(service_.get());
        run.calls = service_stub::Calls();
        return run;
    }
};

TEST_F(ServiceReferenceTest, TheReferenceReadsWhole) {
    for (const std::string& problem : Doc().problems) {
        ADD_FAILURE() << "docs/service.md: " << problem;
    }
    std::set<uint32_t> ids;
    for (const auto& entry : Doc().commands) {
        const Command& c = entry.second;
        ids.insert(c.id);
        EXPECT_FALSE(c.description.empty()) << "command " << c.id << " is in no row of the command table";
        EXPECT_TRUE(c.kind == "plain" || c.kind == "with param" || c.kind == "inline")
            << "command " << c.id << ": reply kind '" << c.kind << "'";
        EXPECT_TRUE(c.hasParams) << "command " << c.id << " has no <!-- param --> marker";
        EXPECT_TRUE(c.hasReply) << "command " << c.id << " has no <!-- reply --> marker";
        EXPECT_EQ(c.kind == "plain", c.replyMembers.empty())
            << "command " << c.id << ": a plain reply has no \"param\" members, the others have";
    }
    EXPECT_FALSE(ids.empty());
}

// Ids the reference lists have a handler; every other id gets no reply.
TEST_F(ServiceReferenceTest, TheCommandIdsAreTheServicesIds) {
    for (uint32_t id = 0; id < 40; ++id) {
        const bool documented = Doc().commands.count(id) != 0;
        EXPECT_EQ(documented, kemServiceTableAccess::HandlerOf(id) != nullptr) << "command " << id;
        if (!documented) {
            EXPECT_TRUE(Handle("{\"cmd\": " + std::to_string(id) + ", \"sno\": 1}").empty()) << "command " << id;
        }
    }
}

TEST_F(ServiceReferenceTest, EachCommandCallsItsFunctionAndAnswersItsReply) {
    for (const auto& entry : Doc().commands) {
        const Command& c = entry.second;
        SCOPED_TRACE("command " + std::to_string(c.id));
        Outcome run = RunCommand(c.id, FullParam(c));
        ASSERT_FALSE(run.threw) << "the documented request is refused: " << run.what;
        ASSERT_EQ(1u, run.calls.size());
        EXPECT_EQ(c.description, run.calls[0].name);
        ASSERT_EQ(1u, run.texts.size());
        Json::Value reply = Parse(run.texts[0]);
        EXPECT_EQ(c.description, reply["description"].asString());
        EXPECT_EQ(c.id, reply["rsp"].asUInt());
        EXPECT_TRUE(reply.isMember("result"));
        EXPECT_EQ(c.kind != "inline", reply.isMember("sno")) << "the reply kind is '" << c.kind << "'";
        EXPECT_EQ(c.kind != "plain", reply.isMember("param")) << "the reply kind is '" << c.kind << "'";
        std::set<std::string> documented(c.replyMembers.begin(), c.replyMembers.end());
        std::set<std::string> answered;
        if (reply["param"].isObject()) {
            for (const std::string& name : reply["param"].getMemberNames()) {
                answered.insert(name);
            }
        }
        EXPECT_EQ(documented, answered) << "the reply's \"param\" members";
    }
}

TEST_F(ServiceReferenceTest, EachCommandReadsOnlyTheMembersItsTableLists) {
    for (const auto& entry : Doc().commands) {
        const Command& c = entry.second;
        SCOPED_TRACE("command " + std::to_string(c.id));
        Outcome run = RunCommand(c.id, FullParam(c));
        ASSERT_FALSE(run.threw) << run.what;
        std::vector<std::string> unlisted;
        if (run.request.isMember("param")) {
            NullMembers(run.request["param"], "", &unlisted);
        }
        for (const std::string& path : unlisted) {
            ADD_FAILURE() << "the command reads \"" << path << "\", which its table does not list";
        }
    }
}

TEST_F(ServiceReferenceTest, RequiredMembersAreRequiredAndOptionalOnesAreRead) {
    for (const auto& entry : Doc().commands) {
        const Command& c = entry.second;
        const Json::Value full = FullParam(c);
        const Outcome whole = RunCommand(c.id, full);
        for (const Member& m : c.members) {
            SCOPED_TRACE("command " + std::to_string(c.id) + ", member " + m.path);
            Json::Value param = full;
            Remove(&param, m.path);
            Outcome run = RunCommand(c.id, param);
            if (m.required) {
                EXPECT_TRUE(run.threw) << "documented as required, but the command runs without it";
                EXPECT_TRUE(run.calls.empty());
                continue;
            }
            EXPECT_FALSE(run.threw) << "documented as optional, but refused without it: " << run.what;
            Json::Value* back = Find(&run.request["param"], m.path);
            const bool askedFor = back != nullptr && back->isNull();
            bool callChanged = run.calls.size() != whole.calls.size();
            for (size_t i = 0; !callChanged && i < run.calls.size(); ++i) {
                callChanged = run.calls[i].args != whole.calls[i].args;
            }
            EXPECT_TRUE(askedFor || callChanged) << "documented, but the command does not read it";
        }
    }
}

}  // namespace
