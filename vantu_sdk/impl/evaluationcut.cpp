/*
 * Keeps the first refused evaluation in a small state machine driven by one atomic. note moves it
 * from Empty through Claimed to Kept, report from Kept through Claimed to Reported, and reset from
 * Kept or Reported through Claimed back to Empty. The node pointers are touched only by the thread
 * that won the move to Claimed, so no lock is needed, and the release store that ends the claim
 * publishes them to the next claimant. A call that finds no state it can claim returns at once.
 */
#include "vantu_sdk/impl/evaluationcut.h"

#include "foundation/logging.h"
#include "vantu_sdk/interfaces/inode.h"

namespace qx::vantu_sdk::impl {

EvaluationCut::~EvaluationCut()
{
    reset();
}

void EvaluationCut::note(interfaces::INode *refused, interfaces::INode *outermost)
{
    // Every refused sample of a render lands here: after the first, one load.
    if (m_state.load(std::memory_order_relaxed) != Empty)
        return;
    uint8_t expected = Empty;
    if (!m_state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire))
        return;
    m_refused = refused;
    m_outermost = outermost;
    if (m_refused)
        m_refused->incRef();
    if (m_outermost)
        m_outermost->incRef();
    m_state.store(Kept, std::memory_order_release);
}

bool EvaluationCut::report()
{
    uint8_t expected = Kept;
    if (!m_state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire))
        return false;
    const String refused = m_refused ? m_refused->name() : String("");
    // Without an outermost node the refused one is named in both places.
    const String outermost = m_outermost ? m_outermost->name() : refused;
    // The names are copied by now, so the nodes are not needed after the claim ends and the
    // logging can run outside it.
    m_state.store(Reported, std::memory_order_release);
    logWarning("The chain of connected nodes that '%s' reads is too deep to be evaluated: '%s' "
               "is not evaluated, and the node reading it takes the value it was prepared "
               "with.",
               outermost.buf(), refused.buf());
    return true;
}

void EvaluationCut::reset()
{
    // Claimed first, as note and report claim it: none of them sees the nodes half released.
    uint8_t expected = Kept;
    if (!m_state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire)) {
        expected = Reported;
        if (!m_state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire))
            return;
    }
    // The references are dropped from local copies after the state is Empty again, so a note
    // arriving in between fills the fields without disturbing this release.
    interfaces::INode *refused = m_refused;
    interfaces::INode *outermost = m_outermost;
    m_refused = nullptr;
    m_outermost = nullptr;
    m_state.store(Empty, std::memory_order_release);
    if (refused)
        refused->decRef();
    if (outermost)
        outermost->decRef();
}

} // namespace qx::vantu_sdk::impl
