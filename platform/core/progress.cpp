#include "platform/core/progress.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "platform/base/exception.h"
#include "platform/kernel/progress.h"

namespace {

// A block seen by the estimation pass: the work reported in it (weights applied) and its
// total, which adds its nested blocks' totals.
struct Node {
    double work = 0.0;
    double total = 0.0;
    std::vector<size_t> children;
};

// An open block of the running pass. node is the matched estimate node, or kUnmatched.
struct Frame {
    long node;
    double scale;           // product of the weights of this block and the blocks around it
    double credited = 0.0;  // real pass: progress credited inside this block so far
    size_t nextChild = 0;   // real pass: which estimated child the next nested block matches
    bool expected = false;  // the estimate is an expectation (ccProgressEstimateKind::eExpected)
    double reported = 0.0;  // real pass: work reported in this block itself, weights applied
};

// The share of an expected estimate E that reports credit in full; beyond it, the credit of
// reported work W approaches E geometrically with the scale of the rest.
constexpr double kFullCreditShare = 0.75;

double expectedCredit(double W, double E) {
    const double knee = kFullCreditShare * E;
    if (!(W > knee)) {
        return W;
    }
    const double rest = E - knee;
    return knee + rest * -std::expm1(-(W - knee) / rest);
}

constexpr long kUnmatched = -1;

enum class Mode { Idle, Estimating, Running };

bool threadEstimateOnly() {
    int32_t flag = 0;
    cfThrowExceptionOnFailure(cstd_progressGetThreadDoEstimateOnly(&flag));
    return flag != 0;
}

void requireAmount(double amount, const wchar_t* condition) {
    if (!std::isfinite(amount) || amount < 0.0) {
        throw ccInvariantFailure(condition);
    }
}

}  // namespace

struct ccProgressSession::Impl {
    std::vector<Node> nodes{Node{}};  // nodes[0]: the session itself, parent of the outer blocks
    std::vector<Frame> frames;        // frames[0]: the session's own frame while a pass runs
    Mode mode = Mode::Idle;
    uint64_t pass = 0;

    double done = 0.0;
    double lastFraction = 0.0;
    bool sentAny = false;
    const Callback* callback = nullptr;
    std::exception_ptr callbackError;
    BlockObserver observer;

    double total() const { return nodes[0].total; }
    double fraction() const { return total() > 0.0 ? std::min(1.0, done / total()) : 0.0; }

    // Tells the observer that a matched block at frames[frame] opened or closed.
    void observe(bool opened, size_t frame) noexcept {
        if (!observer || callbackError) {
            return;
        }
        const double share = total() > 0.0 ? nodes[frames[frame].node].total / total() : 0.0;
        try {
            observer(BlockEvent{opened, frame, share, fraction()});
        } catch (...) {
            callbackError = std::current_exception();
        }
    }

    size_t open(double weight, bool expected) {
        frames.reserve(frames.size() + 1);
        Frame& parent = frames.back();
        long node = kUnmatched;
        if (mode == Mode::Estimating) {
            // Both allocations first, so that a failure leaves the tree as it was.
            std::vector<size_t>& siblings = nodes[parent.node].children;
            siblings.reserve(siblings.size() + 1);
            nodes.reserve(nodes.size() + 1);
            node = static_cast<long>(nodes.size());
            nodes.emplace_back();
            nodes[parent.node].children.push_back(static_cast<size_t>(node));
        } else if (parent.node != kUnmatched) {
            const std::vector<size_t>& children = nodes[parent.node].children;
            if (parent.nextChild < children.size()) {
                node = static_cast<long>(children[parent.nextChild]);
            }
            ++parent.nextChild;
        }
        frames.push_back(Frame{node, parent.scale * weight});
        frames.back().expected = expected;
        if (mode == Mode::Running && node != kUnmatched) {
            observe(true, frames.size() - 1);
        }
        return frames.size() - 1;
    }

    void report(size_t frame, double amount) {
        if (frame >= frames.size()) {
            return;  // closed already
        }
        const double scaled = amount * frames[frame].scale;
        if (mode == Mode::Estimating) {
            nodes[frames[frame].node].work += scaled;
            return;
        }
        // Work reported in a block that the estimation pass did not see belongs to the nearest
        // enclosing block that it did.
        size_t owner = frame;
        while (owner > 0 && frames[owner].node == kUnmatched) {
            --owner;
        }
        Frame& o = frames[owner];
        if (o.expected && o.node != kUnmatched) {
            const double E = nodes[o.node].work;
            const double before = expectedCredit(o.reported, E);
            o.reported += scaled;
            credit(frame, expectedCredit(o.reported, E) - before);
        } else {
            credit(frame, scaled);
        }
    }

    // Closes frame and every frame opened after it that is still open.
    void close(size_t frame) noexcept {
        while (frame < frames.size()) {
            const Frame& top = frames.back();
            if (mode == Mode::Estimating) {
                Node& node = nodes[top.node];
                node.total = node.work;
                for (const size_t child : node.children) {
                    node.total += nodes[child].total;
                }
            } else if (top.node != kUnmatched) {
                credit(frames.size() - 1, nodes[top.node].total - top.credited);
                if (frames.size() > 1) {
                    observe(false, frames.size() - 1);
                }
            }
            frames.pop_back();
        }
    }

    // Credits amount of real progress to frame, capped by what it and every enclosing matched
    // block have left of their estimates.
    void credit(size_t frame, double amount) noexcept {
        double delta = amount;
        for (size_t i = frame + 1; i-- > 0;) {
            if (frames[i].node != kUnmatched) {
                delta = std::min(delta, nodes[frames[i].node].total - frames[i].credited);
            }
        }
        if (!(delta > 0.0)) {
            return;
        }
        for (size_t i = 0; i <= frame; ++i) {
            frames[i].credited += delta;
        }
        done += delta;
        if (total() > 0.0) {
            send(fraction());
        }
    }

    // Sends fraction if it is the first of the pass or an increase.
    void send(double fraction) noexcept {
        if (sentAny && fraction <= lastFraction) {
            return;
        }
        sentAny = true;
        lastFraction = fraction;
        if (callback == nullptr || !*callback || callbackError) {
            return;
        }
        try {
            (*callback)(fraction);
        } catch (...) {
            callbackError = std::current_exception();
        }
    }
};

namespace {

// The session whose pass runs on this thread, and a counter that makes every pass distinct, so
// that a block outliving its pass (or its session) never touches another one.
thread_local ccProgressSession::Impl* activeSession = nullptr;
thread_local uint64_t passCounter = 0;

// Installs a session's pass on the thread and restores the previous state however it ends.
class PassScope {
  public:
    PassScope(ccProgressSession::Impl& session, Mode mode)
        : session_(session), previousSession_(activeSession) {
        if (session.mode != Mode::Idle) {
            throw ccInvariantFailure(L"progress session already running a pass");
        }
        cfThrowExceptionOnFailure(cstd_progressGetThreadDoEstimateOnly(&previousFlag_));
        session.mode = mode;
        session.pass = ++passCounter;
        session.frames.assign(1, Frame{0, 1.0});
        activeSession = &session;
        cstd_progressSetThreadDoEstimateOnly(mode == Mode::Estimating ? 1 : 0);
    }
    ~PassScope() {
        session_.frames.clear();
        session_.mode = Mode::Idle;
        activeSession = previousSession_;
        cstd_progressSetThreadDoEstimateOnly(previousFlag_);
    }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

  private:
    ccProgressSession::Impl& session_;
    ccProgressSession::Impl* previousSession_;
    int32_t previousFlag_ = 0;
};

}  // namespace

ccProgressTrackerBlock::ccProgressTrackerBlock(double weight, ccProgressEstimateKind kind) {
    requireAmount(weight, L"weight < 0 or not finite");
    estimateOnly_ = threadEstimateOnly();
    if (activeSession != nullptr) {
        frame_ = activeSession->open(weight, kind == ccProgressEstimateKind::eExpected);
        session_ = activeSession;
        pass_ = activeSession->pass;
    }
}

ccProgressTrackerBlock::~ccProgressTrackerBlock() {
    if (session_ != nullptr && activeSession == session_ && activeSession->pass == pass_) {
        activeSession->close(frame_);
    }
}

void ccProgressTrackerBlock::reportWork(double amount) {
    requireAmount(amount, L"amount < 0 or not finite");
    if (session_ != nullptr && activeSession == session_ && activeSession->pass == pass_) {
        activeSession->report(frame_, amount);
    }
}

void cfProgressReportWork(double amount) {
    requireAmount(amount, L"amount < 0 or not finite");
    if (activeSession != nullptr && !activeSession->frames.empty()) {
        activeSession->report(activeSession->frames.size() - 1, amount);
    }
}

ccProgressSession::ccProgressSession() : impl_(std::make_unique<Impl>()) {}

ccProgressSession::~ccProgressSession() = default;

double ccProgressSession::estimate(const std::function<void()>& operation) {
    Impl& s = *impl_;
    PassScope scope(s, Mode::Estimating);
    s.nodes.assign(1, Node{});
    try {
        operation();
    } catch (...) {
        s.nodes.assign(1, Node{});
        throw;
    }
    s.close(0);
    return s.total();
}

double ccProgressSession::totalWork() const {
    return impl_->total();
}

void ccProgressSession::run(const std::function<void()>& operation, const Callback& callback) {
    Impl& s = *impl_;
    PassScope scope(s, Mode::Running);
    s.done = 0.0;
    s.lastFraction = 0.0;
    s.sentAny = false;
    s.callbackError = nullptr;
    s.callback = &callback;
    struct CallbackReset {
        Impl& s;
        ~CallbackReset() { s.callback = nullptr; }
    } reset{s};

    s.send(0.0);
    operation();
    s.send(1.0);
    if (s.callbackError) {
        std::rethrow_exception(std::exchange(s.callbackError, nullptr));
    }
}

void ccProgressSession::observeBlocks(BlockObserver observer) {
    impl_->observer = std::move(observer);
}

ccProgressEstimateScope::ccProgressEstimateScope(bool estimateOnly) {
    cfThrowExceptionOnFailure(cstd_progressGetThreadDoEstimateOnly(&previous_));
    cstd_progressSetThreadDoEstimateOnly(estimateOnly ? 1 : 0);
}

ccProgressEstimateScope::~ccProgressEstimateScope() {
    cstd_progressSetThreadDoEstimateOnly(previous_);
}
