/*
 * Builds a TestRequest as text and answers it with a Heartbeat carrying the same TestReqID, the
 * sender and target swapped. No session is kept, so the sequence number is a constant 2.
 */
#include "quickfix_loop.h"

#include <quickfix/Message.h>
#include <quickfix/fix44/Heartbeat.h>

std::string quickfix_request() {
    FIX::Message request;
    request.getHeader().setField(FIX::BeginString("FIX.4.4"));
    request.getHeader().setField(FIX::MsgType("1"));
    request.getHeader().setField(FIX::MsgSeqNum(2));
    request.getHeader().setField(FIX::SenderCompID("PEER1"));
    request.getHeader().setField(FIX::TargetCompID("ACC"));
    request.getHeader().setField(FIX::SendingTime(FIX::UtcTimeStamp()));
    request.setField(FIX::TestReqID("PING"));
    return request.toString();
}

std::string quickfix_answer(const std::string& text) {
    // false turns off QuickFIX's validation of the text while parsing.
    FIX::Message received(text, false);
    FIX::TestReqID id;
    // Throws FIX::FieldNotFound when the request has no TestReqID.
    received.getField(id);
    FIX44::Heartbeat answer;
    answer.set(id);
    answer.getHeader().setField(FIX::SenderCompID("ACC"));
    answer.getHeader().setField(FIX::TargetCompID("PEER1"));
    answer.getHeader().setField(FIX::MsgSeqNum(2));
    answer.getHeader().setField(FIX::SendingTime(FIX::UtcTimeStamp()));
    return answer.toString();
}
