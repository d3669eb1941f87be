// The toolkit (and the GLib event loop under it) is not built with ThreadSanitizer: its
// posted-event queue and the helper threads it paints with synchronise in code the sanitizer
// cannot see, so the memory calls made from inside it are not checked. Our own code stays fully
// checked; the delivery fence (TestMain.h) makes the hand-over of each MidiEvent visible.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
