#pragma once

#include <memory>
#include <vector>

#include "platform/core/export.h"
#include "platform/core/nm_matrix.h"

// The block structure of a square Jacobian (nFuncs = nVars = n, functions and unknowns indexed
// alike), as a calibration solver's gradient function has it: a core of the first `core`
// unknowns (the cameras) that couple with everything, followed by independent blocks (the plate
// poses), block k of blockSizes[k] unknowns. J[block k, block l] = 0 for k != l: a plate's
// unknowns enter only its own functions and the core's. The core's rows and columns, and each
// block's own square, may be dense.
//
// Declared by a ccLevMarSolve subclass (ccLevMarSolve::blockStructure), the damped step uses it:
// with c = core and K blocks of size s, one step costs O(K (s^3 + s c^2) + c^3) instead of the
// O(n^3) of the dense step, linear in the number of plates.
struct CC_PLATFORM_API ccLevMarBlockStructure {
    long core = 0;
    std::vector<long> blockSizes;

    // core + the sum of the block sizes.
    long size() const;
    bool empty() const { return core == 0 && blockSizes.empty(); }
};

// The damped least-squares step min |J delta + r|^2 + lambda |diag(D) delta|^2 of a Jacobian
// with a declared block structure, solved in the variables scaled by the column norms of J, as
// the dense step does (delta = S z, S = diag(1 / |J_j|); a zero column is scaled by its damping).
//
// Method. With A = J S split into the core rows Ac (every column) and block k's rows Ak (the
// core columns and block k's own), w = Ac z is eliminated together with the blocks: each block
// k is solved from its own damped normal matrix P_k = Akk^T Akk + lambda Lk (an s x s Cholesky),
// which leaves the symmetric system of 2c unknowns
//   ( [[Hcc, Acc^T], [Acc, -I]] - sum_k M_k^T P_k^-1 M_k ) (z_c, w) = rhs,
// Hcc = sum_k Akc^T Akc + lambda Lc, M_k = [Akk^T Akc, Ack^T], solved by LU with partial
// pivoting; the blocks follow by back-substitution. One step of iterative refinement against
// the residual of J itself (as the dense step's corrected semi-normal equations do) recovers the
// digits the elimination loses.
//
// The structure is checked against every Jacobian: an entry outside it that is not exactly 0,
// a block whose damped normal matrix is not positive definite, an ill-conditioned reduced
// system or a result that is not finite make prepare or solve return false, and the caller
// takes the dense step instead. So a declared structure changes the speed of a run, never
// which steps are possible.
class CC_PLATFORM_API ccLevMarBlockStep {
  public:
    // Throws ccInvariantFailure for a structure with a negative core or a block size < 1.
    explicit ccLevMarBlockStep(const ccLevMarBlockStructure& structure);
    ~ccLevMarBlockStep();
    ccLevMarBlockStep(const ccLevMarBlockStep&) = delete;
    ccLevMarBlockStep& operator=(const ccLevMarBlockStep&) = delete;

    const ccLevMarBlockStructure& structure() const { return structure_; }

    // Takes the Jacobian (n x n) and the damping scale D (n x 1, positive) of one iteration.
    // False when J's size differs from the structure's or J has a non-zero entry outside it.
    bool prepare(const ccNMMatrix& J, const ccNMMatrix& D);
    // The step for one lambda and right-hand side r (n x 1); consecutive calls with the same
    // lambda reuse one factorisation. False when the step cannot be taken this way (see above);
    // delta is then unspecified.
    bool solve(double lambda, const ccNMMatrix& r, ccNMMatrix& delta);

  private:
    struct Work;
    ccLevMarBlockStructure structure_;
    std::unique_ptr<Work> work_;
};
