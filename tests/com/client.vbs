' client.vbs: a script client of quorvantis.dll, run by the script host under Wine.
'
'   cscript client.vbs registered     the server is registered: exercise it
'   cscript client.vbs unregistered   the server was unregistered: creation must fail
'
' Prints one line per check and a closing "N passed, N failed". The host hides runtime
' errors, so every call runs under On Error Resume Next and is checked by hand; a script
' that dies early prints no closing line, which the runner counts as a failure. (On Error
' Resume Next holds only in the procedure that says it: each one says it.)
Option Explicit
On Error Resume Next

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what)
  If ok Then
    passed = passed + 1
    WScript.Echo "ok - " & what
  Else
    failed = failed + 1
    WScript.Echo "FAIL - " & what
  End If
End Sub

Const ProgId = "quorvantis.areaclass"
Const Square = "4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,"

Dim worked, overflow
worked = "1," & Square
overflow = "40000," & Square

' The area of s through a fresh call; Empty when the call failed.
Function Area(obj, s)
  On Error Resume Next
  Err.Clear
  Area = obj.Area_Calculate_CK(s)
  If Err.Number <> 0 Then Area = Empty
End Function

Sub Registered()
  On Error Resume Next
  Dim o, s, a
  Err.Clear
  Set o = CreateObject(ProgId)
  Check Err.Number = 0 And IsObject(o), "CreateObject(""" & ProgId & """)"

  s = worked
  a = Area(o, s)
  Check a = 1, "the worked example through a ByRef variable gives 1 (got " & a & ")"
  Check s = worked, "the variable comes back unchanged"
  Check VarType(a) = vbDouble, "the area is a Double"

  a = Area(o, "1," & Square)
  Check a = 1, "the worked example as an expression passed by value gives 1"

  ' A failing call: the error's number and description reach the script; the variable
  ' stays as it was and the assignment does not happen.
  s = overflow
  a = 123
  Err.Clear
  a = o.Area_Calculate_CK(s)
  Dim number, description, source
  number = Err.Number
  description = Err.Description
  source = Err.Source
  Err.Clear
  Check number = 6, "an overflowing block count raises Err.Number 6 (got " & number & ")"
  Check InStr(description, "block count 40000") > 0, "Err.Description names it: " & description
  Check source = ProgId, "Err.Source is " & ProgId & " (got " & source & ")"
  Check s = overflow And a = 123, "the variable is unchanged and nothing is assigned"
  Check Area(o, worked) = 1, "the object still works after a failure"

  ' Open first block: 0, after the message (shown as a box; headless it returns at once).
  Check Area(o, "1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,") = 0, _
        "a first block of two points gives 0"
  Set o = Nothing

  ' Two objects share the thread's workspace; either may be released first.
  Dim first, second
  Set first = CreateObject(ProgId)
  Set second = CreateObject(ProgId)
  Check Area(first, worked) = 1 And Area(second, worked) = 1, "two objects both measure"
  Set first = Nothing
  Check Area(second, worked) = 1, "the second object works after the first is released"
  Set second = Nothing

  Set first = CreateObject(ProgId)
  Set second = CreateObject(ProgId)
  Set second = Nothing
  Check Area(first, worked) = 1, "the first object works after the second is released"
  Set first = Nothing

  Set o = CreateObject(ProgId)
  Check Area(o, worked) = 1, "a new object after all were released reopens the workspace"
  Set o = Nothing
End Sub

Sub Unregistered()
  On Error Resume Next
  Dim o
  Err.Clear
  Set o = CreateObject(ProgId)
  Dim number
  number = Err.Number
  Err.Clear
  Check number = 429 And Not IsObject(o), _
        "CreateObject fails with 429 once unregistered (got " & number & ")"
End Sub

If WScript.Arguments.Count = 1 Then
  Select Case WScript.Arguments(0)
    Case "registered"
      Registered
    Case "unregistered"
      Unregistered
    Case Else
      Check False, "mode registered or unregistered, not " & WScript.Arguments(0)
  End Select
Else
  Check False, "one argument: registered or unregistered"
End If
WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
