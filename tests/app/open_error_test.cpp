/*
 * Checks the French text open_error gives for a path that failed to open. System errors are mapped
 * by errno, engine errors by kind, and device refusals by their own id. Then real Source::open
 * failures are checked: a missing image keeps its path exactly as typed, and a file or block
 * device without read rights gives the access-denied text. As root, that case runs in a forked
 * child that becomes uid and gid 65534 and sends its text back through a pipe.
 */
#include "app/open_error.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/services.hpp"
#include "core/source.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr::app {
namespace {

using mlr::test::TempDir;

// This is the suffix of every access-denied text that does not come from a device refusal.
const std::string kDenied = " : ce compte n'a pas le droit de le lire.";

// ENOENT, ENOTDIR, ENODEV and ENXIO all give "Introuvable". EACCES and EPERM give the
// access-denied text, and EIO puts the path before its message. A PermissionDenied error carrying
// a device_refusal id gets that refusal's own text; any other PermissionDenied message falls back
// to kDenied. Other and InvalidData append their message after the path.
TEST(OpenErrorText, ByErrnoForSystemErrorsAndByKindForEngineErrors) {
    const std::string p = "/dev/sdz";
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {Error::from_errno(ENOENT), "Introuvable : " + p},
        {Error::from_errno(ENOTDIR), "Introuvable : " + p},
        {Error::from_errno(ENODEV), "Introuvable : " + p},
        {Error::from_errno(ENXIO), "Introuvable : " + p},
        {Error::from_errno(EACCES), "Accès refusé à " + p + kDenied},
        {Error::from_errno(EPERM), "Accès refusé à " + p + kDenied},
        {Error::from_errno(EIO), p + " : Erreur d'entrée/sortie"},
        {Error::make(ErrorKind::NotFound, "absent"), "Introuvable : " + p},
        {Error::make(ErrorKind::PermissionDenied, "accès refusé au périphérique"), "Accès refusé à " + p + kDenied},
        // What the system's disk service answered instead of a descriptor.
        {Error::make(ErrorKind::PermissionDenied, device_refusal::dismissed),
         "Lecture de " + p + " annulée : la demande de mot de passe du système a été fermée. Choisissez de nouveau ce "
         "disque pour qu'elle revienne ; les images disque et les dossiers se lisent sans autorisation."},
        {Error::make(ErrorKind::PermissionDenied, device_refusal::refused),
         "Le système a refusé à ce compte la lecture de " + p + " : ses règles d'accès aux disques (polkit) ne la "
         "permettent pas, même avec un mot de passe. Un administrateur de la machine peut l'autoriser ; les images "
         "disque et les dossiers se lisent sans autorisation."},
        {Error::make(ErrorKind::PermissionDenied, device_refusal::no_prompt),
         "Aucune demande de mot de passe n'a pu s'afficher pour lire " + p + " : cette session n'a pas d'agent "
         "d'authentification (polkit) pour la présenter. Lancez le programme depuis une session de bureau ordinaire, "
         "dont l'agent affiche la demande, ou en tant qu'administrateur (root) ; les images disque et les dossiers se "
         "lisent sans autorisation."},
        {Error::make(ErrorKind::PermissionDenied, device_refusal::not_accepted),
         "Lecture de " + p + " non autorisée : le mot de passe donné à la demande du système n'a pas été accepté. "
         "Choisissez de nouveau ce disque pour qu'elle revienne ; les images disque et les dossiers se lisent sans "
         "autorisation."},
        {Error::make(ErrorKind::PermissionDenied, device_refusal::unknown),
         "Le service de disques du système (UDisks2) ne connaît pas " + p + " et ne peut donc pas en autoriser la "
         "lecture. Si le support vient d'être branché ou retiré, actualisez la liste et choisissez-le de nouveau ; "
         "sinon, lancez le programme en tant qu'administrateur (root)."},
        {Error::make(ErrorKind::PermissionDenied, device_refusal::unavailable),
         "Impossible de demander au système la lecture de " + p + " : son service de disques (UDisks2) ne répond pas. "
         "Installez ou démarrez udisks2 ; les images disque et les dossiers se lisent sans autorisation."},
        {Error::make(ErrorKind::Other, "taille du périphérique introuvable"),
         p + " : taille du périphérique introuvable"},
        {Error::make(ErrorKind::InvalidData, "table illisible"), p + " : table illisible"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_error(p, c.error), c.text) << c.error.message;
}

TEST(OpenErrorText, AMissingImageShowsThePathAsGiven) {
    TempDir dir;
    // The "." and ".." parts must appear unchanged in the text, not resolved.
    const std::string path = dir.path().string() + "/./sous/../absent.dd";
    auto opened = Source::open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(open_error(path, opened.error()), "Introuvable : " + path);
}

// The open error of `path` as a user without rights sees it: as root, the
// open runs in a child process that has become "nobody".
std::string open_text_without_rights(const std::string& path) {
    // An open that succeeds returns "<opened>", which no expected error text can equal.
    const auto text = [&] {
        auto opened = Source::open(path);
        return opened.ok() ? std::string("<opened>") : open_error(path, opened.error()).french;
    };
    // A user other than root already lacks the rights, so the open runs in this process.
    if (::geteuid() != 0) return text();
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe>";
    // fork splits the process here. The child (child == 0) closes the pipe's read end and becomes
    // uid and gid 65534. It then writes the open error text to the parent through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The group is dropped before the user, since once uid is 65534 the process may no longer
        // change its group. If either call fails, the child exits having written nothing.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const std::string t = text();
        // The child exits with 0 only if the whole text was written. The parent compares only the
        // text it read, so any failure shows up as a mismatch.
        const ssize_t n = ::write(fds[1], t.data(), t.size());
        ::_exit(n == static_cast<ssize_t>(t.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reading stops at end of file, which comes once the child has exited. This works only because
    // the parent closed its own write end above.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// The file has no permissions while its directory is open to all. Nobody can reach the file but
// not read it, which gives EACCES rather than a missing file.
TEST(OpenErrorText, WithoutRightsAnImageOrARawDiskOpenedDirectlySaysPermissionDenied) {
    TempDir dir;
    const auto file = dir.path() / "privé.img";
    { std::ofstream(file) << "x"; }
    std::filesystem::permissions(file, std::filesystem::perms::none);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    EXPECT_EQ(open_text_without_rights(file.string()), "Accès refusé à " + file.string() + kDenied);

    // A disk node that only root and the "disk" group may read.
    std::string disk;
    // Takes the first block device, in directory order, whose mode lacks the read bit for others.
    for (const auto& e : std::filesystem::directory_iterator("/dev")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && (st.st_mode & S_IROTH) == 0) {
            disk = e.path().string();
            break;
        }
    }
    if (disk.empty()) MLR_MISSING_REQUIREMENT("no block device under /dev on this machine");
    EXPECT_EQ(open_text_without_rights(disk), "Accès refusé à " + disk + kDenied);
}

}  // namespace
}  // namespace mlr::app
