/*
 * Examines a program folder and a data folder and writes its findings line by line, ending with a
 * count. CheckFolder drives it: it passes one TReport through safety, writability, settings,
 * ports, driver modules or reader library, record database and retention, and returns the number
 * of faults. Both folder paths must end in a slash, because file names are simply appended to
 * them. The reader library is loaded in a child process, whose side is ProbeReaderLibrary, so a
 * crash or a hang there ends the child and not the check.
 */
#include "FolderCheckUnit.h"

#include "CheckReportUnit.h"
#include "DriverCheckUnit.h"
#include "driver/DriverHostUnit.h"
#include "driver/DriverWireUnit.h"

#include "admin/RecordCommands.h"
#include "app/InstanceLockUnit.h"
#include "app/InterfaceKindTableUnit.h"
#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "common/IniFile.h"
#include "common/IoUtils.h"
#include "common/StrUtils.h"
#include "common/TrustedPathUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordSpoolUnit.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"
#include "police/OptionUnit.h"
#include "police/ReaderCallsUnit.h"
#include "police/Termb.h"
#include "settings/RetentionUnit.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrel {
namespace {

// A library that hangs in its constructors is a fault too, not a hung check.
constexpr int ProbeSeconds = 20;

// Every key the programs read, from the tables that read them.
const std::vector<TKnownSetting>& KnownKeys() {
    // Built at the first call and unchanged from then on, which is what lets FindKnownKey hand out
    // pointers into it.
    static const std::vector<TKnownSetting> known = [] {
        std::vector<TKnownSetting> all = KnownSettings(TSysOption::Keys());
        for (const TKnownSetting& key : KnownSettings(TOption::Keys()))
            all.push_back(key);
        return all;
    }();
    return known;
}

// Gives null for a key no table holds; a pointer it returns stays valid until the program ends.
const TKnownSetting* FindKnownKey(const std::string& section, const std::string& key) {
    for (const TKnownSetting& known : KnownKeys())
        if (SameText(section, known.section) && SameText(key, known.key))
            return &known;
    return nullptr;
}

// The sections whose keys a driver module declares: the module's check
// names them.
bool IsDriverSection(const std::string& section) {
    for (const TInterfaceKindRow& kind : InterfaceKinds())
        if (kind.Driver && SameText(section, kind.Driver->DriverSection))
            return true;
    return false;
}

bool IsKnownSection(const std::string& section) {
    for (const TKnownSetting& known : KnownKeys())
        if (SameText(section, known.section))
            return true;
    return false;
}

// A system setting's key, as its table spells it.
template <class Field> std::string SysKey(Field TSysOption::*field) {
    return std::string(KeyOf(TSysOption::Keys(), field).key);
}

// Follows symbolic links, so a link to nothing counts as missing, as does a path that this account
// may not look up.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Root passes every permission test, so the folder is tried for real: a
// read-only mount or an immutable folder refuses the file.
std::optional<std::string> WriteProblem(const std::string& folder) {
    // mkstemp writes the final name over the six X's, hence the modifiable string. The folder
    // needs its closing slash: "/data" would try "/data.tavrel-check-…" beside the folder rather
    // than a file in it.
    std::string probe = folder + ".tavrel-check-XXXXXX";
    int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// Binds as the request server does (IPv4, any address, address reuse), so
// only a port that the server could not take is reported.
std::optional<std::string> PortProblem(int32_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string(std::strerror(errno));
    // With address reuse, connections of an ended server that are still winding down do not make
    // the port look taken.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast keeps 16 bits, so 65616 would test port 80. CheckPort lets only 1 to 65535 through.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::optional<std::string> problem;
    // The error text is copied before the socket is closed, since close may change errno.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0)
        problem = std::strerror(errno);
    ::close(fd);
    return problem;
}

// The files in which the program keeps guests' data, the password's hash and
// the records.
bool IsDataFile(const std::string& name) {
    // The length test comes first: for a name shorter than the tail the subtraction would wrap
    // around to a huge position.
    auto ends = [&](const std::string& tail) {
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Client.mdb and the spool match by their beginning, so files named after them count too, such
    // as the "Client.mdb-journal" that SQLite keeps beside a database.
    return name == "Option.ini" || ends(".LOG") || ends(".bmp") ||
           name.rfind("Client.mdb", 0) == 0 ||
           name.rfind(TDoorlockRecordManager::SpoolName, 0) == 0;
}

std::string AccountName(uid_t uid) {
    passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// The effective group is compared on its own, because getgroups need not list it.
bool InGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    // Asked with size 0, getgroups only tells how many groups there are; an error, -1, becomes an
    // empty list.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    // The search covers only the entries this call filled in, and none when it fails.
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(count, 0), gid) !=
           groups.begin() + std::max(count, 0);
}

// What another account could do to the desk: change the code that the
// operators and root run, or read guests' data. Each finding says how to mend
// it and who does.
void CheckSafety(TReport& report, const std::string& code, const std::string& data) {
    // Where both paths are the same text the program does not count as installed, and the rules on
    // ownership, on an open folder and on the operators' group are left out.
    bool installed = code != data;
    if (installed) {
        // Whoever may change a program or a library here runs code as every
        // operator who starts it, and as root when root runs the check.
        std::vector<std::string> paths{code};
        std::error_code ec;
        for (auto i = std::filesystem::recursive_directory_iterator(code, ec);
             !ec && i != std::filesystem::recursive_directory_iterator(); i.increment(ec))
            paths.push_back(i->path().string());
        size_t unsafe = 0;
        for (const std::string& path : paths) {
            struct stat info {};
            // A symbolic link shows mode 0777 on Linux whatever it points to, so judging its own
            // bits would report every link.
            if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
                continue;
            // 022 is the write permission of group and others: mode 0755 leaves 0 and passes, 0775
            // leaves 020 and is a fault, as is any owner but root.
            if (info.st_uid != 0 || (info.st_mode & 022)) {
                report.Fault(path +
                             " can be changed by an account other than root; as root: "
                             "sudo chown root:root '" +
                             path + "' && sudo chmod go-w '" + path + "'");
                ++unsafe;
            }
        }
        if (unsafe == 0)
            report.Ok(code + " and its files can be changed by root only");
    }
    struct stat folder {};
    if (::stat(data.c_str(), &folder) != 0)
        return;
    // Without the search permission on the folder, others cannot reach a file in it, whatever the
    // file's own mode. A file of mode 0644 is therefore reported in a folder of mode 0751 but not
    // in one of 0750.
    bool othersEnter = folder.st_mode & 001;
    // An installed folder may give others nothing at all: 0770 passes, 0775 leaves 5 and is a
    // fault.
    if (installed && (folder.st_mode & 007))
        report.Fault(data + " is open to accounts outside group " + GroupName(folder.st_gid) +
                     "; as root: sudo chmod o-rwx '" + data + "'");
    std::error_code ec;
    for (auto i = std::filesystem::directory_iterator(data, ec);
         !ec && i != std::filesystem::directory_iterator(); i.increment(ec)) {
        std::string name = i->path().filename().string();
        struct stat info {};
        // lstat looks at the entry itself, so links, folders and other special entries are passed
        // over even under a data file's name.
        if (!IsDataFile(name) || ::lstat(i->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (othersEnter && (info.st_mode & 004))
            report.Fault(i->path().string() +
                         " can be read by every account on this machine (it holds guests' data "
                         "or the password's hash); as its owner or root: chmod o-rwx '" +
                         i->path().string() + "'");
    }
    std::string account = AccountName(::geteuid());
    std::string settings = data + "Option.ini";
    // A file that does not exist is left to CheckSettings; this is about one that is there but
    // closed to the account.
    if (Exists(settings) && ::access(settings.c_str(), R_OK) != 0)
        report.Fault(settings + " cannot be read by account " + account +
                     ", so the program would run on its defaults; as root: sudo adduser " +
                     account + " " + GroupName(folder.st_gid) + ", then log in again");
    // Root is exempt, since it reaches the folder without belonging to its group.
    if (installed && ::geteuid() != 0 && !InGroup(folder.st_gid))
        report.Fault("account " + account + " is not in group " + GroupName(folder.st_gid) +
                     ", which shares " + data +
                     " between the desk's operators; as root: sudo adduser " + account + " " +
                     GroupName(folder.st_gid) + ", then log in again");
}

// What the program makes of the key's text, as it loads it; then, for a
// folder the program writes photos into, the folder itself.
void CheckValue(TReport& report, const TIniFile::TEntry& entry, const TKnownSetting& known,
                bool savesPhotos) {
    const std::string& value = entry.value;
    std::string where = "Option.ini line " + std::to_string(entry.line) + ": " +
                        std::string(known.key) + "=" + value + ": ";
    for (const TSettingFinding& finding : JudgeSetting(known.kind, value).Findings) {
        if (finding.Fault)
            report.Fault(where + finding.Text);
        else
            report.Warning(where + finding.Text);
    }
    // The folder is tried only while photos are being saved; otherwise its state does not matter
    // to the program.
    if (known.kind == TSettingKind::Folder && savesPhotos) {
        // WriteProblem needs the closing slash. An empty value stays empty, for which Exists is
        // false, so saving photos without a folder is a fault.
        std::string folder = value.empty() || value.back() == '/' ? value : value + "/";
        if (!Exists(folder))
            report.Fault(where + "the photo folder does not exist");
        else if (auto problem = WriteProblem(folder))
            report.Fault(where + "photos cannot be stored there: " + *problem);
    }
}

void CheckSettings(TReport& report, const std::string& file) {
    struct stat info {};
    // lstat, so that a link to nothing is not taken for a missing file but goes on to TIniFile,
    // which reads the file or says why not.
    if (::lstat(file.c_str(), &info) != 0) {
        // No return here: the password check below still runs, and without a file it finds no
        // password, which is a fault.
        report.Warning(file + " is missing: every setting takes its default");
    } else if (S_ISDIR(info.st_mode)) {
        report.Fault(file + " is a folder, not the settings file");
        return;
    } else {
        // Read as the program reads it: what another operator planted under
        // the name is refused unread, and a FIFO is never waited on.
        TIniFile ini(file);
        // Neither the entries nor the password can be judged from a file that was not read, so the
        // check of the settings ends.
        if (!ini.ReadProblem().empty()) {
            report.Fault(file + " is not read by the program: " + ini.ReadProblem());
            return;
        }
        report.Ok(file + " is readable, encoded in " +
                  (ini.FileEncoding() == TIniFile::Encoding::Utf8 ? "UTF-8" : "GBK"));
        TOption::TValues photos;
        // Loaded ahead of the entries because whether photos are saved decides how CheckValue
        // treats a folder, wherever the two keys stand in the file.
        LoadSettings<TOption::TValues>(ini, TOption::Keys(), {}, photos, nullptr);
        bool savesPhotos = photos.IsSavePhoto;
        std::set<std::string> seen;
        for (const TIniFile::TEntry& entry : ini.Entries()) {
            const TKnownSetting* known = FindKnownKey(entry.section, entry.key);
            // The bracket keeps section and key apart: "ab" with "c" and "a" with "bc" would
            // otherwise give one name. The set catches a key repeated with the same value, which
            // the comparison with ReadString alone would let pass. The default "\x01" stands for a
            // key that ReadString does not find, so that an empty entry is not mistaken for it.
            std::string name = LowerText(entry.section + "]" + entry.key);
            // The program reads a key in the first section of its name only.
            bool read = seen.insert(name).second &&
                        ini.ReadString(entry.section, entry.key, "\x01") == entry.value;
            // Only entries that are read are left to the module's check; a repeated key in a
            // driver's section still gets the warning below.
            if (read && IsDriverSection(entry.section))
                continue;
            if (!read)
                report.Warning("Option.ini line " + std::to_string(entry.line) + ": " + entry.key +
                               " in [" + entry.section +
                               "] is not read: the key or its section comes earlier in the file");
            else if (known)
                CheckValue(report, entry, *known, savesPhotos);
            else if (IsKnownSection(entry.section))
                report.Warning("Option.ini line " + std::to_string(entry.line) + ": unknown key " +
                               entry.key + " in [" + entry.section + "]");
            else
                report.Warning("Option.ini line " + std::to_string(entry.line) + ": key " +
                               entry.key + " in unknown section [" + entry.section + "]");
        }
    }
    // Opened again outside the branches, since a missing file comes here as well.
    TIniFile ini(file);
    const TSettingKey<TSysOption>& key = KeyOf(TSysOption::Keys(), &TSysOption::Password);
    std::string password = ini.ReadString(key.section, key.key, "");
    // ReadString gives an empty text both for an absent key and for an empty value, so HasKey
    // tells them apart: absent is a fault, empty only a warning.
    if (!ini.HasKey(key.section, key.key))
        report.Fault("no administrator password: nobody can close the program or change its "
                     "settings; set one with tavrel-admin set-password");
    else if (password.empty())
        report.Warning("the administrator password is empty: anyone may close the program or "
                       "change its settings; set one with tavrel-admin set-password");
    else if (!TSysOption::IsHashedPassword(password))
        report.Warning("the administrator password is stored in clear text; it is hashed at "
                       "the next change (tavrel-admin set-password)");
    else
        report.Ok("administrator password set");
}

// The kind's row holds a pointer to the member with its port, so one function serves all the
// kinds.
void CheckPort(TReport& report, const TInterfaceKindRow& kind, const TSysOption& option) {
    int32_t port = option.*kind.PortNo;
    // Returning here also keeps PortProblem from cutting a larger number down to 16 bits.
    if (port < 1 || port > 65535)
        return; // named with the settings
    std::string label = kind.Label;
    if (auto problem = PortProblem(port))
        report.Fault(label + " port " + std::to_string(port) + " (" + std::string(PortKey(kind)) +
                     ") cannot be taken: " + *problem + " (is the program running already?)");
    else
        report.Ok(label + " port " + std::to_string(port) + " is free");
}

// The probe's output and how it ended, or nothing when it ran past its time.
struct TProbeResult {
    std::string output;
    std::optional<TChildEnd> end;
    // A probe that was killed has an `end` as well, so this is to be tested before it.
    bool timedOut = false;
};

// Runs the probe program on the library as `account` and collects what it prints until it closes
// its output or the time is up. Throws when the pipe cannot be made.
TProbeResult RunProbe(const std::string& probe, const std::string& folder,
                      const std::string& library, const std::optional<TChildAccount>& account) {
    TProbeResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // These own the two ends from here on, so both are closed even when starting the child throws.
    TFileDescriptor reading(out[0]);
    TFileDescriptor writing(out[1]);
    TChildOptions options;
    options.Program = probe;
    options.Arguments = {"probe-reader", library};
    // Output and errors share one pipe, so what the dynamic loader prints by itself reaches the
    // report along with the probe's own text.
    options.Output = writing.Get();
    options.Errors = writing.Get();
    // The companions a vendor's library ships lie beside it; the program
    // finds them through its run path, the probe through this.
    options.Environment = {"LD_LIBRARY_PATH=" + folder};
    options.Account = account;
    TChildProcess child(options);
    // While this process held a writing end, the pipe would never come to its end, and even a
    // quick probe would seem to take the full 20 seconds.
    writing.Close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ProbeSeconds);
    // The one deadline covers the whole output, not each read, so a library that prints slowly
    // cannot stretch it. The child is killed before the wait, which would otherwise last as long
    // as the library hangs.
    if (ReadBy(reading.Get(), result.output, std::string::npos, deadline) == TReadEnd::TimedOut) {
        result.timedOut = true;
        child.Kill();
    }
    result.end = child.Wait();
    return result;
}

void CheckReader(TReport& report, const std::string& folder, const std::string& data,
                 const std::string& probe) {
    std::string library = folder + "libtermb.so";
    if (!Exists(library)) {
        report.Fault(library + " is missing: the police interface reads no card");
        return;
    }
    try {
        // Judged before a child is started, so a refused file is never loaded. The probe repeats
        // the test under its own account.
        TrustedCodePath(library, TTermb::Place);
    } catch (const EUntrustedCode& e) {
        report.Fault(library + ": " + e.what());
        return;
    }
    TProbeResult result = RunProbe(probe, folder, library, CodeAccount(data));
    std::string output = Trim(result.output);
    // The time limit is tested first, because the kill that follows it would otherwise read as a
    // crash. After that, exit status 2 with the loader's text means not loadable, status 0 with
    // output lists missing functions, and status 0 without output is success.
    if (result.timedOut)
        report.Fault(library + " did not finish loading within " + std::to_string(ProbeSeconds) +
                     " seconds");
    else if (result.end && result.end->Signal())
        report.Fault(library + " crashed while loading (" + strsignal(*result.end->Signal()) + ")");
    else if (!result.end || result.end->ExitCode() != 0)
        report.Fault(library + " cannot be loaded: " + output);
    else if (!output.empty())
        report.Fault(library + " lacks functions the driver calls: " + output);
    else
        report.Ok(library + " loads and has every function the driver calls");
}

// Checks the module that the settings name for one kind of device. No module is a warning, since
// the program still answers; a missing helper is a fault, since then no module can run.
void CheckDriver(TReport& report, const std::string& code, const std::string& data,
                 const TKindDriver& driver, const TSysOption& option) {
    const std::string& library = option.*driver.Library;
    // A value of blanks alone counts as no module.
    if (Trim(library).empty()) {
        report.Warning(std::string("no ") + driver.DeviceWord + " driver module configured ([" +
                       std::string(DriverOptionSection(driver)) + "] " + SysKey(driver.Library) +
                       "): that interface answers every card operation with a "
                       "failure (the simulator hosts run their own module)");
        return;
    }
    std::string host = code + DriverHostProgram;
    if (!Exists(host)) {
        report.Fault(host + " is missing: no driver module can run");
        return;
    }
    // Exercise stays off, so checking a folder makes no card or port calls on a connected device.
    CheckDriverModule(report, {.HostProgram = host,
                               .Library = DriverLibraryPath(library, code),
                               .Kind = driver.ModuleKind,
                               .SettingsFile = data + "Option.ini",
                               .SettingsSection = driver.DriverSection,
                               .DataFolder = data,
                               .Exercise = false,
                               .Account = CodeAccount(data)});
}

// Records the database could not take yet, or refused, wait beside it.
void CheckSpool(TReport& report, const std::string& folder) {
    TRecordSpool spool(folder + TDoorlockRecordManager::SpoolName);
    // Waiting records and unanswered cards are read in separate blocks, so that a failure in one
    // does not hide the other.
    try {
        TRecordSpool::TContent content = spool.Read();
        if (!content.Writes.empty())
            report.Warning(std::to_string(content.Writes.size()) + " record(s) wait in " +
                           spool.File() +
                           " for the record database; the door-lock program writes them as soon "
                           "as the database takes them (see its log)");
        if (!content.Damaged.empty())
            report.Warning(std::to_string(content.Damaged.size()) + " line(s) of " + spool.File() +
                           " are not whole; the program moves them to " + spool.RejectFile());
    } catch (const std::exception& e) {
        report.Fault(e.what());
    }
    try {
        // One line stands for one card, so the line ends are counted: three lines give 3, and an
        // empty text gives 0 and no warning.
        std::string unanswered = spool.Unanswered();
        if (size_t cards =
                static_cast<size_t>(std::count(unanswered.begin(), unanswered.end(), '\n')))
            report.Warning(
                std::to_string(cards) +
                " card(s) may have been written without an answer "
                "when the program ended (listed in " +
                spool.UnansweredFile() +
                "); check them with the guests, then run tavrel-admin acknowledge-cards");
    } catch (const std::exception& e) {
        report.Fault(e.what());
    }
    struct stat info {};
    // An empty reject file holds nothing to look at and is passed over.
    if (::stat(spool.RejectFile().c_str(), &info) == 0 && info.st_size > 0)
        report.Warning(spool.RejectFile() +
                       " holds records the record database refused; a person must look at them");
}

// Judges the one store of records in use: the server when a record database is set, else
// Client.mdb in the folder. `doorlockChecked` decides how grave a missing file is.
void CheckDatabase(TReport& report, const std::string& folder, bool doorlockChecked) {
    CheckSpool(report, folder);
    TSysOption settings(folder + "Option.ini");
    settings.Load();
    if (!settings.RecordDatabase.empty()) {
        // Several desks: the records are on a server, Client.mdb plays no part.
        admin::TRecordDatabaseReport server = admin::CheckRecordDatabase(settings.RecordDatabase);
        // The answers are taken in the order of the attempt: a refused setting means that no
        // connection was tried, and an unreachable server that nothing could be said of its
        // tables.
        if (!server.Refused.empty()) {
            report.Fault(SysKey(&TSysOption::RecordDatabase) +
                         " is refused, nothing was connected: " + server.Refused);
            return;
        }
        if (!server.Reachable) {
            report.Fault("record database " + server.Name + " cannot be reached: " + server.Error);
            return;
        }
        for (const std::string& fault : server.Faults)
            report.Fault("record database " + server.Name + ": " + fault);
        if (server.Ok())
            report.Ok("record database " + server.Name +
                      " is reachable with its two tables; this computer's clock is " +
                      std::to_string(server.ClockOffset.value_or(0)) + " s off the server's");
        return;
    }
    std::string file = folder + "Client.mdb";
    if (!Exists(file)) {
        // The same gap weighs differently: a fault only if the door-lock interface is checked and
        // one of its two options is on, otherwise a warning that says when the file is needed.
        std::string text =
            file + " is missing; create it with tavrel-admin create-database " + folder;
        // The door-lock interface touches its records only with one of its
        // two options on.
        if (doorlockChecked && (settings.UseNativeDoorlockDb || settings.SaveDoorlockRecord))
            report.Fault(text);
        else if (doorlockChecked)
            report.Warning(text + " (needed only with " + SysKey(&TSysOption::UseNativeDoorlockDb) +
                           "=1 or " + SysKey(&TSysOption::SaveDoorlockRecord) + "=1)");
        else
            report.Warning(text + " (needed by the door-lock interface only)");
        return;
    }
    // Each name is added with a blank before it, so the list follows straight after "the table(s)"
    // in the message.
    std::string missing;
    try {
        TSqliteRecordDatabase database(file);
        database.Open();
        // An empty file opens as an empty database; every operation would
        // then fail on the missing table.
        for (const std::string& table : database.MissingTables())
            missing += " " + table;
    } catch (const std::exception& e) {
        report.Fault(e.what());
        return;
    }
    if (!missing.empty())
        report.Fault(file + " lacks the table(s)" + missing +
                     "; move it aside and create it anew with tavrel-admin create-database " +
                     folder);
    else
        report.Ok(file + " is a record database with its two tables");
}

} // namespace

// How long the guests' traces stay: the oldest of them and the settings.
void CheckKeeping(TReport& report, const std::string& data) {
    // Everything here is reported as ok, so keeping data for any length of time changes neither
    // count.
    TSysOption settings(data + "Option.ini");
    settings.Load();
    TOption police(data + "Option.ini");
    police.Load();
    TOption::TValues photos = police.Snapshot();
    // A period of 30 says that older ones are removed; 0 or a negative number says that every one
    // is kept.
    auto period = [](std::string_view key, int32_t days) {
        return std::string(key) + "=" + std::to_string(days) +
               (days > 0 ? " (older ones are removed at start and once a day)"
                         : " (every one is kept: see the README for a period)");
    };
    std::optional<std::string> log = OldestDayLog(data);
    report.Ok("oldest day log: " + (log ? *log : std::string("none")) + "; " +
              period(SysKey(&TSysOption::LogKeepDays), settings.LogKeepDays));
    std::optional<std::pair<std::string, TDateTime>> photo = OldestPhoto(data);
    // Photos may go to a folder of their own. Its oldest is compared with that of the data folder
    // and the earlier one is named; if only one folder has photos, its oldest is taken.
    if (photos.IsSavePhoto && !photos.PhotoSavePath.empty()) {
        auto saved = OldestPhoto(photos.PhotoSavePath);
        if (saved && (!photo || saved->second < photo->second))
            photo = saved;
    }
    report.Ok(
        "oldest card photo: " +
        (photo ? photo->first + " of " + photo->second.Format() : std::string("none")) + "; " +
        period(KeyOf(TOption::Keys(), &TOption::TValues::PhotoKeepDays).key, photos.PhotoKeepDays));
}

int CheckFolder(const std::string& code, const std::string& folder, const std::string& readerProbe,
                std::ostream& out, const std::vector<std::string>& kinds) {
    // Unknown kinds are refused before anything is written, with the list of valid names in the
    // exception.
    for (const std::string& kind : kinds)
        if (!FindInterfaceKind(kind)) {
            std::string names;
            for (const TInterfaceKindRow& row : InterfaceKinds())
                names += (names.empty() ? "" : ", ") + std::string(row.Name);
            throw std::invalid_argument("unknown interface kind '" + kind + "' (" + names + ")");
        }
    TReport report(out);
    struct stat info {};
    // Without a folder no other step has anything to look at; the summary still follows and counts
    // this one fault.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        report.Fault(folder + " is not a folder");
    } else {
        CheckSafety(report, code, folder);
        if (auto problem = WriteProblem(folder))
            report.Fault(folder + " is not writable: " + *problem +
                         " (the program keeps its log and settings there)");
        else
            report.Ok(folder + " is writable");

        std::string settings = folder + "Option.ini";
        CheckSettings(report, settings);

        // Loaded once for the choice of kinds, the ports and the driver modules below, so those
        // steps work from the same values.
        TSysOption option(settings);
        option.Load();
        // The kinds asked for, or those this folder serves: the default kind
        // wherever its program is, or when nothing is installed yet (a
        // folder being prepared for it); any other kind where a module is
        // configured for it, where it ran (its lock file), or where its
        // program stands.
        std::vector<const TInterfaceKindRow*> checked;
        // Compared by address in the loop, so this must be a reference to the row in
        // InterfaceKinds() and not to a copy.
        const TInterfaceKindRow& fallback = DefaultInterfaceKind();
        bool otherServed = false;
        for (const TInterfaceKindRow& kind : InterfaceKinds()) {
            bool served = false;
            // Kinds that were asked for are checked whether or not anything of them is installed,
            // and the default kind is then treated like the others.
            if (!kinds.empty())
                served = std::find(kinds.begin(), kinds.end(), kind.Name) != kinds.end();
            else if (&kind != &fallback)
                otherServed |= served = Exists(code + kind.Program) ||
                                        (kind.Driver && !(option.*kind.Driver->Library).empty()) ||
                                        Exists(TInstanceLock::FileNameFor(folder, kind.Name));
            if (served)
                checked.push_back(&kind);
        }
        // The default kind goes first. With nothing installed and no other kind served it is
        // checked alone; where only another kind's program stands, it is left out.
        if (kinds.empty() && (Exists(code + fallback.Program) || !otherServed))
            checked.insert(checked.begin(), &fallback);
        for (const TInterfaceKindRow* kind : checked)
            CheckPort(report, *kind, option);
        // Said once for all the kinds, ahead of the checks that load vendor code.
        if (!checked.empty())
            ReportCodeAccount(report, CodeAccount(folder));
        // Gathered while the modules are checked, as CheckDatabase needs to know whether the
        // door-lock interface is among the kinds.
        bool doorlock = false;
        for (const TInterfaceKindRow* kind : checked) {
            // A kind without a module reads cards through the reader library.
            if (kind->Driver)
                CheckDriver(report, code, folder, *kind->Driver, option);
            else
                CheckReader(report, code, folder, readerProbe);
            doorlock |= kind->Kind == DoorlockKind;
        }
        CheckDatabase(report, folder, doorlock);
        CheckKeeping(report, folder);
    }
    // Warnings alone leave the closing sentence at "nothing stops the interface"; one fault is
    // enough to change it.
    out << report.Faults() << " fault(s), " << report.Warnings() << " warning(s): "
        << (report.Faults() ? "the interface will not work as it should"
                            : "nothing stops the interface")
        << "\n";
    return report.Faults();
}

// The child's side of CheckReader, which tells the outcomes apart by status and text: 2 with a
// reason when the file is refused or does not load, 0 with names when functions are missing, 0 and
// silence when all is there.
int ProbeReaderLibrary(const std::string& file, std::ostream& out) {
    // Judged again as the account the probe runs as, right before the
    // library's constructors could run.
    try {
        TrustedCodePath(file, TTermb::Place);
    } catch (const EUntrustedCode& e) {
        out << e.what() << "\n";
        return 2;
    }
    // RTLD_NOW resolves the library's own undefined functions at once, so a missing companion
    // shows here and not at a first call; RTLD_LOCAL keeps its symbols from serving libraries
    // loaded later.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        out << ::dlerror() << "\n";
        return 2;
    }
    std::string missing;
    // The search goes on after a miss, so one run names all the missing functions, separated by
    // blanks on a single line.
    for (const char* name : ReaderFunctionNames)
        if (!::dlsym(handle, name))
            missing += std::string(missing.empty() ? "" : " ") + name;
    if (!missing.empty())
        out << missing << "\n";
    return 0;
}

} // namespace tavrel
