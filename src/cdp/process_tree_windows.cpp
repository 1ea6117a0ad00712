#include "cdp/process_tree.h"

#ifdef _WIN32

#include <windows.h>

namespace cdp {

ProcessTree::~ProcessTree() {
    // The job kills what is left of the tree when its last handle closes.
    if (_job) CloseHandle(static_cast<HANDLE>(_job));
}

void ProcessTree::prepare(QProcess&) {}

void ProcessTree::adopt(const QProcess& process) {
    _root = process.processId();
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // The browser starts its own processes only once it has set itself up, well after this
    // assignment; every process it starts from then on belongs to the job too.
    HANDLE root = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(_root));
    const bool assigned = root && AssignProcessToJobObject(job, root);
    if (root) CloseHandle(root);
    if (!assigned) {
        CloseHandle(job);
        return;
    }
    _job = job;
}

bool ProcessTree::any_running() const {
    if (!_job) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(static_cast<HANDLE>(_job), JobObjectBasicAccountingInformation,
                                   &accounting, sizeof accounting, nullptr)) {
        return false;
    }
    return accounting.ActiveProcesses > 0;
}

void ProcessTree::terminate() const {}

void ProcessTree::kill() const {
    if (_job) TerminateJobObject(static_cast<HANDLE>(_job), 1);
}

}  // namespace cdp

#endif
