// The port list and the port links on a machine of the test's own: a sysfs and /dev
// tree in the temporary HOME whose USB adapter is the simulator's pseudo-terminal.

#include "cli_bus_fixture.h"
#include "serial_ports.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace clitest;

constexpr const char* kById = "usb-FTDI_FT232R_USB_UART_A10K5Q3F-if00-port0";

void WriteLine(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
}

// sysfs as Linux shows an FTDI adapter (ttyUSB0), a present built-in port (ttyS0)
// and a built-in port node with no UART behind it (ttyS1).
DeviceFolders MakeMachine(const fs::path& root, const std::string& adapterTty) {
    const fs::path usb = root / "sys/devices/pci0000:00/usb1/1-1";
    const fs::path interface = usb / "1-1:1.0/ttyUSB0";
    fs::create_directories(interface);
    WriteLine(usb / "idVendor", "0403");
    WriteLine(usb / "idProduct", "6001");
    WriteLine(usb / "serial", "A10K5Q3F");
    WriteLine(usb / "manufacturer", "FTDI");
    WriteLine(usb / "product", "FT232R USB UART");
    const fs::path ttyClass = root / "sys/class/tty";
    fs::create_directories(ttyClass / "ttyUSB0");
    fs::create_directory_symlink(interface, ttyClass / "ttyUSB0/device");
    WriteLine(ttyClass / "ttyS0/type", "4");
    WriteLine(ttyClass / "ttyS1/type", "0");
    fs::create_directories(root / "dev/serial/by-id");
    fs::create_symlink(adapterTty, root / "dev/ttyUSB0");
    fs::create_symlink("/dev/null", root / "dev/ttyS0");
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id" / kById);
    return {ttyClass.string(), (root / "dev").string(), (root / "dev/serial/by-id").string()};
}

const SerialPortEntry* WithDevice(const std::vector<SerialPortEntry>& ports,
                                  const std::string& device) {
    for (const SerialPortEntry& port : ports) {
        if (port.device == device) {
            return &port;
        }
    }
    return nullptr;
}

TEST_F(CliBusTest, PortsShowAdaptersAndBuiltInPortsAndLinkTheAdapterById) {
    StartBus({1});
    const fs::path root = home.File("machine");
    const DeviceFolders folders = MakeMachine(root, simulator->SlavePath());
    const std::string adapter = (root / "dev/ttyUSB0").string();

    std::vector<SerialPortEntry> ports = ListSerialPorts(folders);
    const SerialPortEntry* usb = WithDevice(ports, adapter);
    ASSERT_NE(usb, nullptr);
    ASSERT_TRUE(usb->usb);
    EXPECT_EQ(usb->usb->vendorId, "0403");
    EXPECT_EQ(usb->usb->productId, "6001");
    EXPECT_EQ(usb->usb->serial, "A10K5Q3F");
    EXPECT_EQ(usb->usb->description, "FTDI FT232R USB UART");
    EXPECT_EQ(usb->usb->byIdPath, folders.serialById + "/" + kById);
    EXPECT_EQ(usb->state, PortState::Free);
    const SerialPortEntry* builtIn = WithDevice(ports, (root / "dev/ttyS0").string());
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->comNumber, 1u);
    EXPECT_EQ(WithDevice(ports, (root / "dev/ttyS1").string()), nullptr);

    // Linked by its by-id name, the adapter shows with each COM number that reaches it
    // (the simulator's own link, COM 7, reaches the same tty) and not again unlinked.
    const PortLinkResult linked = LinkPort("3", adapter, false, folders);
    ASSERT_TRUE(linked.ok) << linked.message;
    EXPECT_EQ(fs::read_symlink(home.PortLink("3")), folders.serialById + "/" + kById);
    std::vector<unsigned> numbers;
    for (const SerialPortEntry& port : ListSerialPorts(folders)) {
        if (port.usb) {
            ASSERT_TRUE(port.comNumber) << port.device;
            numbers.push_back(*port.comNumber);
            EXPECT_EQ(port.linkPath, home.PortLink(std::to_string(*port.comNumber)));
        }
    }
    EXPECT_EQ(numbers, (std::vector<unsigned>{3, 7}));
}

} // namespace
