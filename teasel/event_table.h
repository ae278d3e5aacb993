// The delegate types whose events teasel binds, in the order they are
// tested (the first equal name wins). Each row's handler method in
// Teasel.EventHandlerClass is "_" and the type's last name part; it takes
// (object sender, args), args being System.EventArgs for row 1 and the
// System.Windows.Forms type named like the delegate with "EventArgs" for
// "EventHandler". The managed side reads this table (Native.HandlerTypes);
// the tests read it too.
#pragma once

namespace teasel {

inline constexpr const char16_t* kEventHandlerTypes[] = {
    u"System.EventHandler",
    u"System.Windows.Forms.ColumnClickEventHandler",
    u"System.Windows.Forms.ContentsResizedEventHandler",
    u"System.Windows.Forms.ControlEventHandler",
    u"System.Windows.Forms.ConvertEventHandler",
    u"System.Windows.Forms.DateRangeEventHandler",
    u"System.Windows.Forms.DragEventHandler",
    u"System.Windows.Forms.DrawItemEventHandler",
    u"System.Windows.Forms.GiveFeedbackEventHandler",
    u"System.Windows.Forms.HelpEventHandler",
    u"System.Windows.Forms.InputLanguageChangedEventHandler",
    u"System.Windows.Forms.InvalidateEventHandler",
    u"System.Windows.Forms.ItemChangedEventHandler",
    u"System.Windows.Forms.ItemCheckEventHandler",
    u"System.Windows.Forms.ItemDragEventHandler",
    u"System.Windows.Forms.KeyEventHandler",
    u"System.Windows.Forms.KeyPressEventHandler",
    u"System.Windows.Forms.LabelEditEventHandler",
    u"System.Windows.Forms.LayoutEventHandler",
    u"System.Windows.Forms.LinkClickedEventHandler",
    u"System.Windows.Forms.LinkLabelLinkClickedEventHandler",
    u"System.Windows.Forms.MeasureItemEventHandler",
    u"System.Windows.Forms.MouseEventHandler",
    u"System.Windows.Forms.NavigateEventHandler",
    u"System.Windows.Forms.NodeLabelEditEventHandler",
    u"System.Windows.Forms.PaintEventHandler",
    u"System.Windows.Forms.PropertyTabChangedEventHandler",
    u"System.Windows.Forms.PropertyValueChangedEventHandler",
    u"System.Windows.Forms.QueryAccessibilityHelpEventHandler",
    u"System.Windows.Forms.QueryContinueDragEventHandler",
    u"System.Windows.Forms.ScrollEventHandler",
    u"System.Windows.Forms.SelectedGridItemChangedEventHandler",
    u"System.Windows.Forms.SplitterEventHandler",
    u"System.Windows.Forms.ToolBarButtonClickEventHandler",
    u"System.Windows.Forms.TreeViewEventHandler",
    u"System.Windows.Forms.UICuesEventHandler",
};
inline constexpr int kEventHandlerTypeCount = sizeof kEventHandlerTypes / sizeof kEventHandlerTypes[0];
static_assert(kEventHandlerTypeCount == 36);

}  // namespace teasel
