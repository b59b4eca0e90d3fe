#pragma once

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class INode;
}

namespace qx::vantu_sdk::impl {

// The first evaluation of a scene's nodes that was refused for its depth since the record was
// last reset: the node whose output was not evaluated and the node whose evaluation, at the
// top of the thread's chain, reached it. The node asking for the refused output goes on with
// the value it was prepared with, so the record is what tells the user. note runs where a
// refusal happens, in the renderer's per-sample evaluations among others: it allocates
// nothing, takes no lock and logs nothing; report logs later, once.
class EvaluationCut {
public:
    EvaluationCut() = default;
    ~EvaluationCut();
    EvaluationCut(const EvaluationCut &) = delete;
    EvaluationCut &operator=(const EvaluationCut &) = delete;

    // Keeps the refusal when it is the first since the last reset (a reference on each node);
    // any thread, any number at once.
    void note(interfaces::INode *refused, interfaces::INode *outermost);
    // Logs the kept refusal as one warning, the first time it is asked after it; later
    // refusals are not kept until the next reset. True when it logged.
    bool report();
    // Forgets the refusal, so that the next one is kept and reported.
    void reset();

private:
    enum State : uint8_t { Empty, Claimed, Kept, Reported };
    std::atomic<uint8_t> m_state{Empty};
    interfaces::INode *m_refused = nullptr;
    interfaces::INode *m_outermost = nullptr;
};

} // namespace qx::vantu_sdk::impl
