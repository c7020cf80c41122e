-- Акты накладной :id_doc, новые первыми, с последней квитанцией каждого акта
-- (наибольший id: более позднее решение не прячется за ранним) и состоянием
-- в УТМ. Квитанция находится по индексу акта, без чтения всей таблицы.
select a.id as id,
       a.id_type as id_type,
       a.guid as guid,
       a.act_num as act_num,
       a.act_date as act_date,
       a.comment as comment,
       t.id_conclusion as ticket_conclusion,
       t.conclusion_date as ticket_conclusion_date,
       t.comment as ticket_comment,
       a.utm_state as utm_state
from acts as a
     left join act_tickets as t
         on t.id = (select max(lt.id) from act_tickets as lt where lt.id_act = a.id)
where a.id_doc = :id_doc
order by a.act_date desc, a.id desc
