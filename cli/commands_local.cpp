// diff of two files and the port commands: the commands that need no controller.

#include "commands.h"
#include "config_sources.h"
#include "configuration.h"
#include "difference_report.h"
#include "serial_ports.h"

using json = nlohmann::ordered_json;

namespace {

// Both files are compared as the memory that writing them would give one controller.
std::optional<FileImage> ImageOfFile(Output& out, const std::string& path) {
    // Both files are built with the same second argument, so that it cannot cause a difference
    // between the two images.
    FileImage file = ImageFromFile(path, 1);
    if (!file.image) {
        out.Error(file.error);
        return std::nullopt;
    }
    return file;
}

// One line of text for a port. The COM column is padded to 7 characters, so "COM3" gets three
// spaces, and a longer name is not cut. Parts that are empty are left out together with their
// punctuation.
std::string PortLine(const SerialPortEntry& port) {
    std::string com = port.comNumber ? "COM" + std::to_string(*port.comNumber) : "-";
    com.resize(std::max<std::size_t>(com.size(), 7), ' ');
    std::string line = com + port.device;
    if (port.usb) {
        line += "  USB " + port.usb->vendorId + ":" + port.usb->productId;
        if (!port.usb->description.empty()) {
            line += " " + port.usb->description;
        }
        if (!port.usb->serial.empty()) {
            line += ", serial " + port.usb->serial;
        }
        if (!port.usb->byIdPath.empty()) {
            line += ", " + port.usb->byIdPath;
        }
    }
    line += "  [" + std::string(PortStateText(port.state));
    if (!port.ownerGroup.empty()) {
        line += ": group " + port.ownerGroup;
    }
    line += "]";
    if (!port.linkPath.empty()) {
        line += "  (link " + port.linkPath + ")";
    }
    return line;
}

// The com, link and usb keys are present for each port, as null when there is nothing to tell;
// only group is left out when empty.
json PortJson(const SerialPortEntry& port) {
    json object{{"com", port.comNumber ? json(*port.comNumber) : json(nullptr)},
                {"device", port.device},
                {"link", port.linkPath.empty() ? json(nullptr) : json(port.linkPath)},
                {"state", PortStateText(port.state)}};
    if (!port.ownerGroup.empty()) {
        object["group"] = port.ownerGroup;
    }
    // Set to null first so that the key exists without a USB adapter. The ordered JSON keeps it in
    // this place when the object below replaces the null.
    object["usb"] = nullptr;
    if (port.usb) {
        object["usb"] = {{"vendor", port.usb->vendorId},
                         {"product", port.usb->productId},
                         {"serial", port.usb->serial},
                         {"description", port.usb->description},
                         {"byId", port.usb->byIdPath}};
    }
    return object;
}

// Shared end of link and unlink: the same message goes to the error or the normal output and into
// the JSON, and a refusal counts as a usage error.
int LinkOutcome(Output& out, const PortLinkResult& result) {
    if (!result.ok) {
        out.Error(result.message);
    } else {
        out.Line(result.message);
    }
    out.PrintJson({{"ok", result.ok}, {"message", result.message}});
    return result.ok ? kExitOk : kExitUsage;
}

} // namespace

// The exit code answers the question as diff tools do: kExitOk when the files agree, kExitFailed
// when they differ, and kExitUsage when one of them gave no image.
int RunDiffFiles(Output& out, const std::string& left, const std::string& right) {
    const std::optional<FileImage> a = ImageOfFile(out, left);
    // The right file is read only when the left one gave an image, so at most one file error is
    // printed.
    const std::optional<FileImage> b = a ? ImageOfFile(out, right) : std::nullopt;
    if (!a || !b) {
        return kExitUsage;
    }
    const std::vector<EntryDifference> differences =
        DiffImages(*a->image, *b->image, false, a->lacked, b->lacked);
    out.Line((differences.empty() ? "no difference between " : "differences between ") + left +
             " and " + right);
    PrintDifferences(out, differences);
    out.PrintJson({{"left", left},
                   {"right", right},
                   {"differences", DifferencesJson(differences, "left", "right")}});
    return differences.empty() ? kExitOk : kExitFailed;
}

int RunPortsList(Output& out) {
    // A machine without ports is a valid answer: the JSON is then an empty array and the exit code
    // stays ok.
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    json list = json::array();
    for (const SerialPortEntry& port : ports) {
        out.Line(PortLine(port));
        list.push_back(PortJson(port));
    }
    if (ports.empty()) {
        out.Line("no serial ports found");
    }
    out.PrintJson(list);
    return kExitOk;
}

// Number, device and force are handed on as given. Whatever LinkPort objects to comes back in the
// result, and LinkOutcome turns it into the message and the exit code.
int RunPortsLink(Output& out, const std::string& number, const std::string& device, bool force) {
    return LinkOutcome(out, LinkPort(number, device, force));
}

int RunPortsUnlink(Output& out, const std::string& number) {
    return LinkOutcome(out, UnlinkPort(number));
}
