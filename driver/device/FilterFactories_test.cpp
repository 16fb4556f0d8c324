// The run-time audio endpoints as the system sees them: names, pin names,
// categories and interface values, and their rebuild when the configuration
// changes.
#include <gtest/gtest.h>

#include <ks/PinClient.h>

#include "control/ControlTypes.h"
#include "model/DeviceModel.h"
#include "testing/AudioEndpointFixture.h"

namespace {

// One expected endpoint: its description fields plus the x of its bridge pin's name GUID.
struct ExpectedEndpoint {
    const char16_t* Name;
    UCHAR Direction;
    ULONG FirstChannel;
    ULONG Channels;
    UCHAR Speaker;
    ULONG PinNameX;  // of {3D51A0Cx-055C-...}
};

// In the order the system lists them: render pairs, then render multichannel, then the same for
// capture. Only render multichannel is a speaker; the pairs use pin x 1 and 2, and multichannel
// uses 0.
const ExpectedEndpoint kSelkieEndpoints[] = {
    {u"Vantor DJ Selkie Stereo Out 1-2", kEndpointRender, 0, 2, 0, 1},
    {u"Vantor DJ Selkie Stereo Out 3-4", kEndpointRender, 2, 2, 0, 2},
    {u"Vantor DJ Selkie Multi Out", kEndpointRender, 0, 4, 1, 0},
    {u"Vantor DJ Selkie Stereo In 1-2", kEndpointCapture, 0, 2, 0, 1},
    {u"Vantor DJ Selkie Stereo In 3-4", kEndpointCapture, 2, 2, 0, 2},
    {u"Vantor DJ Selkie Multi In", kEndpointCapture, 0, 4, 0, 0},
};

class FilterFactoriesTest : public AudioEndpointFixture {
protected:
    // Keeps only factories that carry an AudioFilter, so MIDI factories are skipped; disabled
    // filters are included.
    std::vector<AudioFilter*> AudioFilters() {
        std::vector<AudioFilter*> filters;
        for (PKSFILTERFACTORY factory : ks::FilterFactories(m_KsDevice)) {
            if (AudioFilter* filter = AudioFilter::FromFactory(factory)) {
                filters.push_back(filter);
            }
        }
        return filters;
    }
    // Returns the first filter with exactly that name, enabled or not, or null.
    AudioFilter* FilterNamed(const std::u16string& name) {
        for (AudioFilter* filter : AudioFilters()) {
            if (std::u16string(filter->Description().Name) == name) {
                return filter;
            }
        }
        return nullptr;
    }
    // The default configuration under a new generation, changed by `change`.
    template <class Change>
    void Reconfigure(Change change) {
        // The tests read the endpoints right after this returns, so they rely on the rebuild
        // finishing inside SetConfiguration.
        DeviceModel* model = Device()->GetModel();
        DeviceConfiguration configuration;
        model->GetConfiguration(&configuration);
        configuration.Generation += 1;
        change(configuration);
        ASSERT_GE(model->SetConfiguration(configuration), 0);
    }
};

TEST_F(FilterFactoriesTest, TheSelkieShowsSixNamedEndpointsWithTheirPinsAndCategories) {
    PlugAndStart();
    const std::vector<ks::AudioEndpoint> endpoints = ks::AudioStackClient::Endpoints();
    // Four outputs and four inputs give two stereo pairs and one multichannel endpoint per
    // direction.
    ASSERT_EQ(endpoints.size(), 6u);
    for (size_t i = 0; i < endpoints.size(); ++i) {
        const ExpectedEndpoint& expected = kSelkieEndpoints[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(endpoints[i].Name, expected.Name);
        AudioFilter* filter = FilterNamed(expected.Name);
        ASSERT_NE(filter, nullptr);
        const EndpointDescription& d = filter->Description();
        EXPECT_EQ(d.Direction, expected.Direction);
        EXPECT_EQ(d.FirstChannel, expected.FirstChannel);
        EXPECT_EQ(d.ChannelCount, expected.Channels);
        EXPECT_EQ(d.Speaker, expected.Speaker);
        EXPECT_EQ(d.Kind, kEndpointLine);
        // The first and last configured rates are both 48000.
        EXPECT_EQ(d.LowestRate, 48000u);
        EXPECT_EQ(d.HighestRate, 48000u);
        EXPECT_TRUE(filter->IsEnabled());

        const KSFILTER_DESCRIPTOR* descriptor = filter->Descriptor();
        // Pin 0 streams; pin 1 is the bridge pin that carries the pin name and category.
        ASSERT_EQ(descriptor->PinDescriptorsCount, 2u);
        const bool capture = expected.Direction == kEndpointCapture;
        EXPECT_EQ(descriptor->Categories[1], capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER);
        EXPECT_EQ(*descriptor->NodeDescriptors[0].Type, capture ? KSNODETYPE_ADC : KSNODETYPE_DAC);
        const KSPIN_DESCRIPTOR& streaming = descriptor->PinDescriptors[0].PinDescriptor;
        EXPECT_EQ(streaming.DataFlow, capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
        ASSERT_EQ(streaming.DataRangesCount, 2u);
        const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(streaming.DataRanges[0]);
        // The first range's channel limit equals the endpoint's channel count; the second range is
        // a DirectSound range.
        EXPECT_EQ(range->MaximumChannels, expected.Channels);
        EXPECT_EQ(streaming.DataRanges[1]->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
        const KSPIN_DESCRIPTOR& bridge = descriptor->PinDescriptors[1].PinDescriptor;
        const GUID pinName = {
            0x3D51A0C0u + expected.PinNameX, 0x055C, 0x4B19, {0x9E, 0x3C, 0x52, 0xF0, 0xD8, 0xA7, 0xB1, 0x46}};
        EXPECT_EQ(*bridge.Name, pinName);
        // Only a render endpoint marked as speaker gets the speaker category; every other bridge
        // pin is a line connector.
        EXPECT_EQ(*bridge.Category, capture            ? KSNODETYPE_LINE_CONNECTOR
                                    : expected.Speaker ? KSNODETYPE_SPEAKER
                                                       : KSNODETYPE_LINE_CONNECTOR);

        // The endpoint's interface carries the class the system opens it with.
        ULONG type = 0;
        std::vector<UCHAR> data;
        ASSERT_TRUE(kernel::GetRegistryValue(kernel::DeviceInterfaceKeyPath(u"\\??\\" + endpoints[i].Path.substr(4)),
                                             u"CLSID", &type, &data));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())),
                  u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}");
    }
}

// ASCII letters are upper-cased, and digits and underscores kept. Spaces, dashes and slashes are
// dropped, a no-break space becomes an underscore, and the result stops at 32 characters.
TEST_F(FilterFactoriesTest, ReferenceStringsKeepLettersDigitsAndUnderscores) {
    const struct {
        const char16_t* Name;
        const char16_t* Reference;
    } cases[] = {
        {u"Line Out 1-2", u"LINEOUT12"},
        {u"Vantor DJ Selkie Stereo In 3-4", u"VANTORDJSELKIESTEREOIN34"},
        {u"a\u00A0b_c/d", u"A_B_CD"},
        {u"0123456789012345678901234567890123456789", u"01234567890123456789012345678901"},
    };
    for (const auto& c : cases) {
        WCHAR reference[33];
        AudioFilter::ReferenceString(c.Name, reference);
        EXPECT_EQ(std::u16string(reference), c.Reference);
    }
}

// An unchanged configuration matches every disabled factory, so the count stays the same and all
// factories come back enabled.
TEST_F(FilterFactoriesTest, ARebuildWithTheSameEndpointsReusesEveryFactory) {
    PlugAndStart();
    const size_t factories = ks::FilterFactories(m_KsDevice).size();
    Reconfigure([](DeviceConfiguration&) {});
    EXPECT_EQ(ks::FilterFactories(m_KsDevice).size(), factories);
    EXPECT_EQ(ks::AudioStackClient::Endpoints().size(), 6u);
    for (AudioFilter* filter : AudioFilters()) {
        EXPECT_TRUE(filter->IsEnabled());
    }
}

TEST_F(FilterFactoriesTest, TwoOutputsGiveOneStereoEndpointAndOldEndpointsGoDark) {
    PlugAndStart();
    // With two outputs only the first render pair is described; the second pair and render
    // multichannel stay disabled and leave the list.
    Reconfigure([](DeviceConfiguration& c) { c.OutputChannels = 2; });
    std::vector<std::u16string> names;
    for (const ks::AudioEndpoint& endpoint : ks::AudioStackClient::Endpoints()) {
        names.push_back(endpoint.Name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Vantor DJ Selkie Stereo Out 1-2", u"Vantor DJ Selkie Stereo In 1-2",
                                                  u"Vantor DJ Selkie Stereo In 3-4", u"Vantor DJ Selkie Multi In"}));
    EXPECT_FALSE(FilterNamed(u"Vantor DJ Selkie Multi Out")->IsEnabled());
    // The model still has four outputs at most, so the stereo endpoint is no speaker.
    EXPECT_EQ(FilterNamed(u"Vantor DJ Selkie Stereo Out 1-2")->Description().Speaker, 0);

    // Back to four outputs: the dark factories come back on, none is added.
    const size_t factories = ks::FilterFactories(m_KsDevice).size();
    Reconfigure([](DeviceConfiguration& c) { c.OutputChannels = 4; });
    EXPECT_EQ(ks::FilterFactories(m_KsDevice).size(), factories);
    EXPECT_EQ(ks::AudioStackClient::Endpoints().size(), 6u);
}

TEST_F(FilterFactoriesTest, ARebuildFromRaisedIrqlIsDeferredAndPinsWaitForIt) {
    PlugAndStart();
    ks::AudioStackClient client;
    ASSERT_EQ(client.Open(PathOf(u"Vantor DJ Selkie Stereo Out 1-2")), STATUS_SUCCESS);
    PKSFILTER control = OpenControl();
    const ULONG changes = ks::GeneratedEvents(control, KSPROPSETID_CtlDevice, KSEVENT_CTLDEVICE_CHANGED);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // At dispatch level the rebuild is queued as a work item instead of running at once.
    Device()->OnConfigurationChanged();
    KeLowerIrql(old);
    EXPECT_TRUE(Device()->IsEndpointRebuildPending());
    const AudioEndpointFixture::WaveFormat format = PcmFormat(2, 16);
    // While the rebuild is pending, pin creation fails with STATUS_INSUFFICIENT_RESOURCES.
    EXPECT_EQ(client.CreatePin(0, &format.Header, false), STATUS_INSUFFICIENT_RESOURCES);

    kernel::RunUntilIdle();
    EXPECT_FALSE(Device()->IsEndpointRebuildPending());
    // The deferred rebuild raises the control-device change event exactly once.
    EXPECT_EQ(ks::GeneratedEvents(control, KSPROPSETID_CtlDevice, KSEVENT_CTLDEVICE_CHANGED), changes + 1);
    EXPECT_EQ(client.CreatePin(0, &format.Header, false), STATUS_SUCCESS);
}

TEST_F(FilterFactoriesTest, EndpointsGoDarkAtStopAndComeBackAtTheNextStart) {
    PlugAndStart();
    // Stop disables every endpoint; start rebuilds them and enables all six again.
    ks::QueryStopDevice(m_KsDevice);
    ks::StopDevice(m_KsDevice);
    EXPECT_TRUE(ks::AudioStackClient::Endpoints().empty());
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_EQ(ks::AudioStackClient::Endpoints().size(), 6u);
}

}  // namespace
