// Where an image a surface names is on this machine.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "meshbuild/build_mesh.h"

namespace vz::meshbuild {
namespace {

// stat follows symbolic links, so a link to a regular file passes, while a directory or a failed
// stat gives false.
bool regular_file(const std::string &path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string folder_of(const std::string &path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    // For "/a.lwo" the cut is 0 and substr would give an empty folder, so the root is returned by
    // name.
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string joined(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A name written on another machine: a drive letter, backslashes, or the
// "Images:name" form of a volume prefix.
bool foreign_path(const std::string &name) {
    if (name.find('\\') != std::string::npos) return true;
    size_t colon = name.find(':');
    // Without a slash, find gives npos, which is larger than any colon position. "Images:a/b.png"
    // has its colon at 6 before the slash at 8 and is foreign; "a/b:c.png" is not.
    return colon != std::string::npos && name.find('/') > colon;
}

std::string base_name(const std::string &name) {
    // A name that ends in a separator gives an empty base, which find_image skips.
    size_t cut = name.find_last_of("/\\:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

MeshImage find_image(const std::string &storedName, const std::string &objectPath, const std::string &contentDir) {
    MeshImage image;
    image.storedName = storedName;
    if (storedName.empty()) return image;
    std::vector<std::string> places;
    const std::string beside = objectPath.empty() || objectPath == "-" ? std::string() : folder_of(objectPath);
    const bool absolute = storedName[0] == '/';
    if (!foreign_path(storedName)) {
        // A relative name is tried first as it stands, against the working directory of the
        // process.
        places.push_back(storedName);
        if (!absolute) {
            if (!beside.empty()) places.push_back(joined(beside, storedName));
            if (!contentDir.empty()) places.push_back(joined(contentDir, storedName));
        }
    }
    const std::string base = base_name(storedName);
    // Foreign names get only these places; for others the base name comes after the fuller paths.
    if (!base.empty() && base != storedName) {
        if (!beside.empty()) places.push_back(joined(beside, base));
        if (!contentDir.empty()) places.push_back(joined(contentDir, base));
    }
    for (const std::string &place : places) {
        // The same place can come up twice, as when the object lies in contentDir; it is tested
        // and listed once.
        if (std::find(image.looked.begin(), image.looked.end(), place) != image.looked.end()) continue;
        image.looked.push_back(place);
        if (regular_file(place)) {
            image.path = place;
            break;
        }
    }
    return image;
}

}  // namespace vz::meshbuild
