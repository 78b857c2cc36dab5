// qorl-fix-quickfix-initiator: a FIX 4.4 initiator built on QuickFIX, the
// counterparty of the end-to-end tests. It connects to 127.0.0.1:PORT as
// SENDER towards TARGET (without a data dictionary) and runs its steps in
// order; every message it sends or receives is a line of standard output,
// "out " or "in " and the fields ("|" for SOH), and its session events are
// the lines "logon" and "logout".
//
//   logon          waits for the Logon answer (at most --timeout seconds)
//   logout         sends a Logout and waits for the session to end
//   ended          waits for the session to end (a Logout or a disconnect)
//   idle:S         lets S seconds pass
//   test-request:ID  sends a TestRequest with TestReqID ID
//   skip:N         leaves N numbers out of its own sequence
//   send:FIELDS    sends a message of FIELDS (35 first, "|" between them)
//   expect:TEXT    waits for a received message holding TEXT
//
// Options: --heartbeat S (HeartBtInt, 30), --reset Y|N (ResetOnLogon, Y),
// --timeout S (10). It ends with 0, or 1 and a line on standard error when a
// wait times out.
#include <quickfix/Application.h>
#include <quickfix/MessageStore.h>
#include <quickfix/NullStore.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/SocketInitiator.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string bars(std::string text) {
    for (char& c : text) {
        if (c == '\x01') {
            c = '|';
        }
    }
    return text;
}

class peer : public FIX::Application {
  public:
    void onCreate(const FIX::SessionID& id) override { session_ = id; }
    void onLogon(const FIX::SessionID&) override {
        event("logon", [&] { logged_on_ = true; });
    }
    void onLogout(const FIX::SessionID&) override {
        event("logout", [&] {
            logged_on_ = false;
            ++ended_;
        });
    }
    void toAdmin(FIX::Message& m, const FIX::SessionID&) override { line("out ", m); }
    void toApp(FIX::Message& m, const FIX::SessionID&) throw(FIX::DoNotSend) override {
        line("out ", m);
    }
    void fromAdmin(const FIX::Message& m,
                   const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                FIX::IncorrectTagValue, FIX::RejectLogon) override {
        line("in ", m);
    }
    void fromApp(const FIX::Message& m,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue,
                                              FIX::UnsupportedMessageType) override {
        line("in ", m);
    }

    const FIX::SessionID& session() const { return session_; }

    // Waits until the condition holds, for at most the seconds given.
    bool wait(double seconds, const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), condition);
    }
    bool logged_on() const { return logged_on_; }
    int ended() const { return ended_; }
    // Whether a message received after the last one matched holds the text
    // (it is then the last one matched).
    bool received(const std::string& text) {
        for (size_t i = matched_; i < inbound_.size(); ++i) {
            if (inbound_[i].find(text) != std::string::npos) {
                matched_ = i + 1;
                return true;
            }
        }
        return false;
    }

  private:
    template <typename Change>
    void event(const char* name, Change change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        std::cout << name << std::endl;
        changed_.notify_all();
    }
    void line(const char* direction, const FIX::Message& m) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string text = bars(m.toString());
        std::cout << direction << text << std::endl;
        if (direction[0] == 'i') {
            inbound_.push_back(text);
        }
        changed_.notify_all();
    }

    FIX::SessionID session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool logged_on_ = false;
    int ended_ = 0;
    std::vector<std::string> inbound_;
    size_t matched_ = 0;
};

int fail(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

// A message of "35=X|tag=value|...": 35 and the session fields go to the
// header, the others to the body.
FIX::Message message_of(const std::string& fields) {
    FIX::Message m;
    std::istringstream in(fields);
    for (std::string field; std::getline(in, field, '|');) {
        const size_t equals = field.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const int tag = std::stoi(field.substr(0, equals));
        const std::string value = field.substr(equals + 1);
        if (tag == 35 || tag == 43 || tag == 97 || tag == 122) {
            m.getHeader().setField(tag, value);
        } else {
            m.setField(tag, value);
        }
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, sender, target, heartbeat = "30", reset = "Y";
    double timeout = 10;
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (word == "--port") {
            port = value();
        } else if (word == "--sender") {
            sender = value();
        } else if (word == "--target") {
            target = value();
        } else if (word == "--heartbeat") {
            heartbeat = value();
        } else if (word == "--reset") {
            reset = value();
        } else if (word == "--timeout") {
            timeout = std::stod(value());
        } else {
            steps.push_back(word);
        }
    }
    if (port.empty() || sender.empty() || target.empty()) {
        return fail(
            "usage: qorl-fix-quickfix-initiator --port PORT --sender ID --target ID "
            "[--heartbeat S] [--reset Y|N] [--timeout S] STEP...");
    }
    std::istringstream settings_text(
        "[DEFAULT]\nConnectionType=initiator\nReconnectInterval=1\nStartTime=00:00:00\n"
        "EndTime=00:00:00\nUseDataDictionary=N\nCheckLatency=N\nValidateUserDefinedFields=N\n"
        "SocketConnectHost=127.0.0.1\nSocketConnectPort=" +
        port + "\nHeartBtInt=" + heartbeat + "\nResetOnLogon=" + reset +
        "\n[SESSION]\nBeginString=FIX.4.4\nSenderCompID=" + sender + "\nTargetCompID=" + target +
        "\n");
    FIX::SessionSettings settings(settings_text);
    peer application;
    FIX::MemoryStoreFactory store;
    FIX::SocketInitiator initiator(application, store, settings);
    initiator.start();

    int status = 0;
    int ends_seen = 0;  // session ends the steps have waited for
    for (const std::string& step : steps) {
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        FIX::Session* session = FIX::Session::lookupSession(application.session());
        if (verb == "logon") {
            if (session != nullptr && !session->isEnabled()) {
                session->logon();
            }
            if (!application.wait(timeout, [&] { return application.logged_on(); })) {
                status = fail("timed out at " + step);
                break;
            }
        } else if (verb == "logout" || verb == "ended") {
            if (verb == "logout" && session != nullptr) {
                ends_seen = application.ended();
                session->logout();
            }
            if (!application.wait(timeout, [&] { return application.ended() > ends_seen; })) {
                status = fail("timed out at " + step);
                break;
            }
            ends_seen = application.ended();
        } else if (verb == "idle") {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(value)));
        } else if (verb == "test-request" || verb == "send") {
            FIX::Message m = message_of(verb == "send" ? value : "35=1|112=" + value);
            FIX::Session::sendToTarget(m, application.session());
        } else if (verb == "skip") {
            if (session != nullptr) {
                session->setNextSenderMsgSeqNum(session->getExpectedSenderNum() + std::stoi(value));
            }
        } else if (verb == "expect") {
            if (!application.wait(timeout, [&] { return application.received(value); })) {
                status = fail("timed out at " + step);
                break;
            }
        } else {
            status = fail("unknown step: " + step);
            break;
        }
    }
    initiator.stop(true);
    return status;
}
