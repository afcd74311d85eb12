// The browser on Windows: started suspended, put in a job object that ends every process in
// it when its last handle closes (ours: also when this process is killed), then resumed. The
// protocol pipe's browser ends go to it as its C runtime's descriptors 3 and 4, and only they
// are inherited.
#include "BrowserPipe_win32.h"
#include "BrowserProcess.h"
#include "BrowserStart_win32.h"

#include <chrono>
#include <kelra/common/Text.h>
#include <stdexcept>
#include <thread>

namespace kelra::browser {

using win32::Handle;

struct BrowserProcess::Native
{
    Handle job;
    Handle process;
    DWORD pid = 0;
    std::unique_ptr<ByteStream> pipe;
};

namespace {

// The child's pointer size decides the layout of the descriptor block.
unsigned childHandleSize(const std::wstring& program)
{
    DWORD kind = 0;
    if (::GetBinaryTypeW(program.c_str(), &kind) && kind == SCS_32BIT_BINARY)
        return 4;
    return 8;
}

Handle makeJob()
{
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        throw std::runtime_error(win32::LastErrorText("CreateJobObject"));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        throw std::runtime_error(win32::LastErrorText("SetInformationJobObject"));
    return job;
}

std::vector<wchar_t> environmentBlock(const std::vector<std::string>& env)
{
    std::vector<wchar_t> block;
    for (const auto& entry : env) {
        const std::wstring wide = win32::Wide(entry);
        block.insert(block.end(), wide.begin(), wide.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Only the listed handles are inherited; they are inheritable only while this call runs.
class InheritList
{
public:
    explicit InheritList(std::vector<HANDLE> handles) : m_handles(std::move(handles))
    {
        for (HANDLE h : m_handles)
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (size > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            m_list = list;
            if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                             m_handles.data(), m_handles.size() * sizeof(HANDLE),
                                             nullptr, nullptr)) {
                ::DeleteProcThreadAttributeList(list);
                m_list = nullptr;
            }
        }
    }
    ~InheritList()
    {
        if (m_list)
            ::DeleteProcThreadAttributeList(m_list);
        for (HANDLE h : m_handles)
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    // Null when the system cannot restrict inheritance (then every inheritable handle goes).
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<std::uint8_t> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

PROCESS_INFORMATION createSuspended(const LaunchCommand& command, const BrowserPipes& pipes)
{
    const std::wstring program = command.program.wstring();
    std::vector<std::wstring> args{program};
    for (std::size_t i = 1; i < command.args.size(); ++i)
        args.push_back(win32::Wide(command.args[i]));
    std::wstring line = CommandLine(args);

    const auto toHandle = [](HANDLE h) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
    };
    std::vector<std::uint8_t> fds = CrtDescriptorBlock(
        {{}, {}, {}, {toHandle(pipes.browserReads.get()), true},
         {toHandle(pipes.browserWrites.get()), true}},
        childHandleSize(program));
    InheritList inherit({pipes.browserReads.get(), pipes.browserWrites.get()});

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = inherit.list() ? sizeof info : sizeof info.StartupInfo;
    info.StartupInfo.cbReserved2 = static_cast<WORD>(fds.size());
    info.StartupInfo.lpReserved2 = fds.data();
    info.lpAttributeList = inherit.list();
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (inherit.list())
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    std::vector<wchar_t> env;
    if (!command.env.empty())
        env = environmentBlock(command.env);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          env.empty() ? nullptr : env.data(), nullptr, &info.StartupInfo, &pi))
        throw std::runtime_error(win32::LastErrorText("CreateProcess"));
    return pi;
}

} // namespace

BrowserProcess::BrowserProcess(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

BrowserProcess::~BrowserProcess()
{
    kill();
}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const LaunchCommand& command)
{
    auto native = std::make_unique<Native>();
    native->job = makeJob();
    BrowserPipes pipes = MakeBrowserPipes();
    const PROCESS_INFORMATION pi = createSuspended(command, pipes);
    Handle thread(pi.hThread);
    native->process = Handle(pi.hProcess);
    native->pid = pi.dwProcessId;
    // In the job before it runs a single instruction, so nothing it starts escapes.
    if (!::AssignProcessToJobObject(native->job.get(), pi.hProcess)) {
        const std::string why = win32::LastErrorText("AssignProcessToJobObject");
        ::TerminateProcess(pi.hProcess, 1);
        throw std::runtime_error(why);
    }
    ::ResumeThread(thread.get());
    native->pipe = std::move(pipes.ours);
    // The browser's ends close here: the browser holds the only copies, so its exit breaks
    // the pipe for our reader.
    return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(native)));
}

std::unique_ptr<ByteStream> BrowserProcess::takeProtocolPipe()
{
    return std::move(m_native->pipe);
}

int BrowserProcess::browserPid() const
{
    return static_cast<int>(m_native->pid);
}

bool BrowserProcess::waitForExit(int timeoutMs)
{
    if (!m_native->process)
        return true;
    return ::WaitForSingleObject(m_native->process.get(), static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

void BrowserProcess::killNow()
{
    if (m_native->job)
        ::TerminateJobObject(m_native->job.get(), 1);
}

void BrowserProcess::kill()
{
    m_native->pipe.reset();
    if (!m_native->job)
        return;
    ::TerminateJobObject(m_native->job.get(), 1);
    if (m_native->process)
        ::WaitForSingleObject(m_native->process.get(), 10000);
    // The browser's own children end with it; wait until the job has none left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!::QueryInformationJobObject(m_native->job.get(), JobObjectBasicAccountingInformation,
                                         &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_native->process.reset();
    m_native->job.reset();
    m_native->pid = 0;
}

} // namespace kelra::browser
