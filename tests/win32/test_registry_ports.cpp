// The port list from the registry of the test's own Wine prefix: the test fills
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and puts back what was there.
#include "link/PortList.h"
#include "link/win32/RegistryPortList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const wchar_t kKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Data is kept as raw bytes, so a saved value of whatever type goes back unchanged and a test can
// enter malformed ones.
struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

// The size includes the final null: "COM2" becomes 5 * 2 = 10 bytes.
Value Sz(const wchar_t* name, const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return {name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

// Empties the key for the test, and gives it back as it was.
class SerialComm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opens the key, or creates it where the prefix has none. The volatile option counts only
        // on creation.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
        for (;;) {
            wchar_t name[256];
            BYTE data[1024];
            // Both sizes are in-out: each call overwrites them with the lengths found, so they
            // need their full values again every round.
            DWORD nameSize = 256, dataSize = sizeof data, type = 0;
            // Index 0 every time, because each round deletes the value it has just read. A rising
            // index would skip values.
            if (RegEnumValueW(key_, 0, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
                break;
            saved_.push_back({name, type, std::vector<BYTE>(data, data + dataSize)});
            ASSERT_EQ(RegDeleteValueW(key_, name), ERROR_SUCCESS);
        }
    }
    void TearDown() override
    {
        // Added values go first. In the other order, a test value sharing a saved one's name would
        // take the restored value with it.
        for (const auto& v : added_)
            RegDeleteValueW(key_, v.c_str());
        for (const auto& v : saved_)
            RegSetValueExW(key_, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        RegCloseKey(key_);
    }
    void Put(const Value& v)
    {
        ASSERT_EQ(RegSetValueExW(key_, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS);
        // Reached only if the write succeeded, since a failed ASSERT returns from Put.
        added_.push_back(v.name);
    }

    HKEY key_ = nullptr;
    std::vector<Value> saved_;
    std::vector<std::wstring> added_;
};

TEST_F(SerialComm, ListsWhatDriversEnteredInNaturalOrder)
{
    Put(Sz(L"\\Device\\Serial9", L"COM10"));
    Put(Sz(L"\\Device\\Serial1", L"COM2"));
    Put(Sz(L"\\Device\\VCP0", L"COM48"));
    Put(Sz(L"\\Device\\Serial2", L"COM3"));
    // Not a port name: another type of value, and an empty one.
    const DWORD number = 7;
    Put({L"\\Device\\Odd", REG_DWORD, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&number),
                                                         reinterpret_cast<const BYTE*>(&number) + sizeof number)});
    Put(Sz(L"\\Device\\Empty", L""));
    // Stored without its final null, as some drivers do.
    const std::wstring bare = L"COM4";
    const auto* bytes = reinterpret_cast<const BYTE*>(bare.data());
    // 4 * 2 = 8 bytes with no terminator, so the reader has to take the length from the data size.
    Put({L"\\Device\\Serial3", REG_SZ, std::vector<BYTE>(bytes, bytes + bare.size() * sizeof(wchar_t))});
    // Numbers compare by value: sorted as plain text, COM10 would come before COM2. The DWORD and
    // the empty string are left out.
    EXPECT_EQ(ListSerialPorts(), (std::vector<std::string>{"COM2", "COM3", "COM4", "COM10", "COM48"}));
}

TEST_F(SerialComm, AnEmptyKeyListsNothing) { EXPECT_TRUE(ListSerialPorts().empty()); }

// Needs no fixture, as it reads a different key and enters nothing.
TEST(RegistryPorts, NoKeyListsNothing)
{
    EXPECT_TRUE(ListRegistryPorts(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\NoSuchKeyForEnvoi").empty());
}

} // namespace
