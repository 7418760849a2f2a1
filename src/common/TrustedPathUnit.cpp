#include "common/TrustedPathUnit.h"

#include "common/StrUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavrel {
namespace {

// As many links as the system follows in one path before it gives ELOOP.
constexpr int LinkLimit = 40;

std::string AccountName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

// Judges one step of the way: `part` as lstat found it.
class TJudge {
public:
    TJudge(const std::string& path, const std::string& where, uid_t account)
        : path_(path), where_(where), account_(account) {}

    [[noreturn]] void Unseen(const std::string& part, int error) const {
        throw EUntrustedCode("无法加载: " + path_ + ": " + (part == path_ ? "" : part + ": ") +
                             std::generic_category().message(error));
    }

    void Judge(const std::string& part, const struct stat& info) const {
        if (info.st_uid != 0 && info.st_uid != account_)
            Refuse(part, info, "不属于 root 或运行程序的账户 " + AccountName(account_));
        if (S_ISLNK(info.st_mode))
            return;
        if (S_ISDIR(info.st_mode)) {
            // In a sticky folder only root and the owner of a name may
            // rename or remove it; the names below are judged on their own.
            if ((info.st_mode & 022) && !(info.st_mode & S_ISVTX))
                Refuse(part, info, "除其所有者外的账户也能在其中改名、替换文件");
            return;
        }
        if (!S_ISREG(info.st_mode))
            Refuse(part, info, "不是普通文件");
        if (info.st_mode & 022)
            Refuse(part, info, "除其所有者外的账户也能修改它");
    }

private:
    [[noreturn]] void Refuse(const std::string& part, const struct stat& info,
                             const std::string& why) const {
        throw EUntrustedCode("拒绝加载: " + path_ + ": " + part + " 属于 " +
                             AccountName(info.st_uid) + ":" + GroupName(info.st_gid) + "，权限 " +
                             OctalMode(info.st_mode) + "，" + why + "。" + where_);
    }

    const std::string& path_;
    const std::string& where_;
    const uid_t account_;
};

// The names of `path` from its last to its first, as the steps still to go.
void PushSteps(const std::string& path, std::vector<std::string>& steps) {
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > from)
            names.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    steps.insert(steps.end(), names.rbegin(), names.rend());
}

// `path` from the root: a relative one is taken from the current folder.
std::string FromRoot(const std::string& path, const TJudge& judge) {
    if (path.empty())
        judge.Unseen(path, ENOENT);
    if (path[0] == '/')
        return path;
    std::vector<char> here(PATH_MAX);
    if (!::getcwd(here.data(), here.size()))
        judge.Unseen(".", errno);
    return std::string(here.data()) + "/" + path;
}

// The link `link` taken: its target's names become the next steps, and
// `at`, what is resolved so far, goes back to the root for an absolute one.
void FollowLink(const std::string& link, const TJudge& judge, int& links, std::string& at,
                std::vector<std::string>& steps) {
    if (++links > LinkLimit)
        judge.Unseen(link, ELOOP);
    std::vector<char> target(PATH_MAX + 1);
    ssize_t size = ::readlink(link.c_str(), target.data(), PATH_MAX);
    if (size <= 0)
        judge.Unseen(link, size < 0 ? errno : ENOENT);
    std::string to(target.data(), static_cast<size_t>(size));
    if (to[0] == '/')
        at.clear();
    PushSteps(to, steps);
}

} // namespace

std::string TrustedCodePath(const std::string& path, const std::string& where, uid_t account) {
    TJudge judge(path, where, account);
    std::string start = FromRoot(path, judge);
    // Walked as the system resolves it, each folder, link and the file
    // judged as it is reached; `at` is what is resolved so far ("" is /).
    struct stat info {};
    if (::lstat("/", &info) != 0)
        judge.Unseen("/", errno);
    judge.Judge("/", info);
    std::vector<std::string> steps;
    PushSteps(start, steps);
    std::string at;
    int links = 0;
    while (!steps.empty()) {
        std::string name = std::move(steps.back());
        steps.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            // Judged on the way down already.
            at.erase(at.empty() ? 0 : at.rfind('/'));
            continue;
        }
        std::string next = at + "/" + name;
        if (::lstat(next.c_str(), &info) != 0)
            judge.Unseen(next, errno);
        judge.Judge(next, info);
        if (S_ISLNK(info.st_mode)) {
            FollowLink(next, judge, links, at, steps);
            continue;
        }
        if (!S_ISDIR(info.st_mode) && !steps.empty())
            judge.Unseen(next, ENOTDIR);
        at = next;
    }
    if (at.empty() || !S_ISREG(info.st_mode))
        judge.Unseen(at.empty() ? "/" : at, EISDIR);
    return at;
}

std::string TrustedCodePath(const std::string& path, const std::string& where) {
    return TrustedCodePath(path, where, ::geteuid());
}

} // namespace tavrel
