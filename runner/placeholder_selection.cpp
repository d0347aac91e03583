// PLACEHOLDER until case selection lands: every entry of the run list, in
// the run list's order, with no shuffle. Delete on merge.
#include "runner/selection.hpp"

namespace runner {

RunPlan prepare_run(const RunOptions&, std::span<const CaseDescriptor> run_list) {
    RunPlan plan;
    for (const CaseDescriptor& descriptor : run_list)
        plan.cases.push_back({plan.cases.size(), descriptor});
    return plan;
}

}  // namespace runner
