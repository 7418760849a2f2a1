#pragma once

#include <span>
#include <string>

namespace tavrel::test {

// What an operator of a shared data folder may leave under one of the
// program's names there, so that the program of another account reads,
// writes or copies a file of that account: each made at `path`, aimed at
// `victim` where it points at a file.
struct TPlant {
    const char* kind;
    void (*make)(const std::string& path, const std::string& victim);
    // Whether the program, refusing it, still finds something at the name
    // (false for a link that points nowhere).
    bool pointsAtVictim;
};

// A link, a dangling link, a hard link, a folder and a FIFO.
std::span<const TPlant> Plants();

// Another account's file that a plant points at (a shell's start file, a
// password file): made 0600 with Text in `path`; Untouched says whether it
// still holds Text alone with that mode.
class TVictim {
public:
    static constexpr const char* Text = "echo owned; $(id > /tmp/x)\nsecret password line\n";

    explicit TVictim(std::string path);
    const std::string& Path() const { return path_; }
    bool Untouched() const;

private:
    std::string path_;
};

} // namespace tavrel::test
